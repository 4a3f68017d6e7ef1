// The writer's control of disk use, against real directories: closed files
// compressed in the background, retention by count, byte budget and age
// counting both kinds of file, a current file renamed by logrotate, a stop
// during a compression, and names the engine does not own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine_records/log_directory.h"
#include "engine_records/writer_harness.h"
#include "records/gzip_file.h"
#include "records/log_file_name.h"
#include "records/log_file_set.h"
#include "records/record_line.h"
#include "records/record_writer.h"
#include "records/utc_timestamp.h"
#include "support/eventually.h"
#include "support/temp_directory.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using wsengine::LogFile;
using wsengine::RecordWriter;
using wsengine::WriterConfig;
using wstest::record;

std::string numbered(int i) { return "record " + std::to_string(i); }

std::vector<std::string> numberedFrom(int first, int count) {
  std::vector<std::string> result;
  for (int i = first; i < first + count; ++i) result.push_back(numbered(i));
  return result;
}

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

std::int64_t nowMicros() { return wsengine::toUnixMicros(std::chrono::system_clock::now()); }

// The name of a log file of the engine's pattern started at `micros`.
std::string logName(std::int64_t micros, std::uint64_t sequence) {
  return wsengine::formatLogFileName({micros, sequence});
}

std::string withSuffix(const std::string& name, std::string_view suffix) {
  return name + std::string(suffix);
}

std::size_t countReports(const wstest::CollectedReports& reports, const std::string& part) {
  std::size_t n = 0;
  for (const wstest::Report& r : reports.all()) {
    if (r.text.find(part) != std::string::npos) ++n;
  }
  return n;
}

class DiskUseTest : public ::testing::Test {
 protected:
  WriterConfig config(std::uint64_t sizeLimit, bool compress) const {
    WriterConfig c;
    c.directory = dir.path();
    c.keep = true;
    c.fileSizeLimit = sizeLimit;
    c.compress = compress;
    return c;
  }

  // A gzip file of `content` made by the engine's own compressor, for the
  // files the tests plant.
  void plantGzip(const std::string& name, const std::string& content) {
    const std::filesystem::path plain = dir.file(name + ".src");
    wstest::writeFile(plain, content);
    std::string error;
    const std::atomic<bool> never{false};
    ASSERT_EQ(wsengine::gzipFile(plain, dir.file(name), wsengine::kDefaultFileMode, never, error),
              wsengine::GzipOutcome::Done)
        << error;
    std::filesystem::remove(plain);
  }

  std::vector<std::string> logFileNames() const {
    std::vector<std::string> names;
    for (const LogFile& f : wsengine::listLogFiles(dir.path())) {
      names.push_back(f.path.filename().string());
    }
    return names;
  }

  bool anyPartial() const {
    for (const std::string& name : wstest::fileNames(dir.path())) {
      if (wsengine::parseLogFileNameWith(name, wsengine::kPartialSuffix)) return true;
    }
    return false;
  }

  wstest::TempDirectory dir;
  wstest::CollectedReports reports;
};

TEST_F(DiskUseTest, TheGzipReaderOfTheTestsRejectsPlainAndCutFiles) {
  plantGzip("packed.gz", "line one\nline two\n");
  EXPECT_EQ(wstest::readGzipFile(dir.file("packed.gz")), "line one\nline two\n");
  const std::string packed = wstest::readFile(dir.file("packed.gz"));
  wstest::writeFile(dir.file("cut.gz"), packed.substr(0, packed.size() - 4));
  EXPECT_EQ(wstest::readGzipFile(dir.file("cut.gz")), "<corrupt gzip>");
  wstest::writeFile(dir.file("plain"), "line one\n");
  EXPECT_EQ(wstest::readGzipFile(dir.file("plain")), "<not gzip>");
}

#if !defined(_WIN32)
// The compressor opens its source itself without following a link, so a link
// that takes a closed file's place after it was listed is never read through.
TEST_F(DiskUseTest, TheCompressorNeverReadsThroughALinkOrAFifo) {
  const std::string outside = dir.file("outside");
  wstest::writeFile(outside, "not the engine's\n");
  std::filesystem::create_symlink(outside, dir.file("link.log"));
  ASSERT_EQ(::mkfifo(dir.file("fifo.log").c_str(), 0600), 0);
  const std::atomic<bool> never{false};
  for (const char* source : {"link.log", "fifo.log"}) {
    std::string error;
    EXPECT_EQ(wsengine::gzipFile(dir.file(source), dir.file(std::string(source) + ".gz"),
                                 wsengine::kDefaultFileMode, never, error),
              wsengine::GzipOutcome::Failed)
        << source;
    EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(source) + ".gz"))) << source;
    EXPECT_THAT(error, ::testing::HasSubstr("cannot open " + std::string(source))) << error;
  }
  EXPECT_EQ(wstest::readFile(outside), "not the engine's\n");
}
#endif

TEST_F(DiskUseTest, ClosedFilesBecomeGzipOfExactlyTheirBytesAndTheOriginalsGo) {
  // A first run without compression leaves closed files whose bytes are known.
  {
    RecordWriter writer(config(4096, false), reports.path());
    ASSERT_EQ(writer.open(), 0);
    for (int i = 0; i < 500; ++i) writer.accept(record(numbered(i)));
    writer.close();
  }
  std::map<std::string, std::string> closed;
  for (const LogFile& f : wsengine::listLogFiles(dir.path())) {
    closed[f.path.filename().string()] = wstest::readFile(f.path);
  }
  ASSERT_GT(closed.size(), 3u);

  // The next run compresses every file older than its own, and the ones it closes.
  RecordWriter writer(config(4096, true), reports.path());
  ASSERT_EQ(writer.open(), 0);
  for (int i = 500; i < 1000; ++i) writer.accept(record(numbered(i)));
  ASSERT_TRUE(wstest::eventually([&] {
    const wsengine::WriterCounters c = writer.counters();
    return c.written == 500 && c.compressed + 1 == closed.size() + c.rotations;
  })) << "compressed "
      << writer.counters().compressed;
  writer.close();

  for (const auto& [name, bytes] : closed) {
    EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_EQ(wstest::readGzipFile(dir.file(withSuffix(name, wsengine::kCompressedSuffix))), bytes)
        << name;
  }
  // Only the current file of the last run is left uncompressed.
  const std::vector<LogFile> files = wsengine::listLogFiles(dir.path());
  ASSERT_FALSE(files.empty());
  for (std::size_t i = 0; i + 1 < files.size(); ++i) EXPECT_TRUE(files[i].compressed) << i;
  EXPECT_FALSE(files.back().compressed);
  EXPECT_FALSE(anyPartial());
  EXPECT_THAT(wstest::logMessages(dir.path()), ElementsAreArray(numberedFrom(0, 1000)));
}

TEST_F(DiskUseTest, FilesLimitCountsCompressedAndPlainFilesTogether) {
  const std::int64_t old = 946684800 * kMicrosPerSecond;  // 2000-01-01
  std::vector<std::string> planted;
  for (std::uint64_t seq = 1; seq <= 5; ++seq) {
    const std::string name = logName(old + static_cast<std::int64_t>(seq) * kMicrosPerSecond, seq);
    if (seq % 2 == 1) {
      plantGzip(withSuffix(name, wsengine::kCompressedSuffix), "old " + std::to_string(seq) + "\n");
      planted.push_back(withSuffix(name, wsengine::kCompressedSuffix));
    } else {
      wstest::writeFile(dir.file(name), "old " + std::to_string(seq) + "\n");
      planted.push_back(name);
    }
  }
  WriterConfig c = config(1 << 20, false);
  c.maxFiles = 3;
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  writer.accept(record("new"));
  writer.close();
  const std::vector<std::string> names = logFileNames();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], planted[3]);  // plain
  EXPECT_EQ(names[1], planted[4]);  // compressed
  EXPECT_EQ(wsengine::parseLogFileName(names[2])->sequence, 6u);
  const std::vector<std::string> lines = wstest::logLines(dir.path());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "old 4");
  EXPECT_EQ(lines[1], "old 5");
  EXPECT_THAT(lines[2], HasSubstr(" new"));
}

// Files planted in the engine's pattern: when each was started (days before
// now), how big it is and whether it is compressed.
struct PlantedFile {
  double daysAgo;
  std::size_t bytes;
  bool compressed;
};

struct LimitCase {
  const char* name;
  std::vector<PlantedFile> planted;
  std::uint64_t budget;
  std::chrono::seconds maxAge;
  std::vector<std::size_t> kept;  // indexes into `planted`, oldest first
  std::uint64_t deletedOverBudget;
  std::uint64_t deletedOverAge;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class RetentionLimitTest : public DiskUseTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RetentionLimitTest, RemovesTheOldestBeyondTheLimitAndNeverTheCurrentFile) {
  const LimitCase& c = GetParam();
  const std::int64_t now = nowMicros();
  std::vector<std::string> names;
  std::uint64_t seq = 0;
  for (const PlantedFile& p : c.planted) {
    const auto started = now - static_cast<std::int64_t>(p.daysAgo * kMicrosPerDay);
    const std::string content = std::string(p.bytes - 1, 'x') + "\n";
    std::string name = logName(started, ++seq);
    if (p.compressed) {
      // Its size is what gzip makes of it: the budget cases plant plain files only.
      name = withSuffix(name, wsengine::kCompressedSuffix);
      plantGzip(name, content);
    } else {
      wstest::writeFile(dir.file(name), content);
    }
    names.push_back(name);
  }
  WriterConfig wc = config(1 << 20, false);
  wc.directoryBudget = c.budget;
  wc.maxAge = c.maxAge;
  {
    RecordWriter writer(wc, reports.path());
    ASSERT_EQ(writer.open(), 0);
    writer.accept(record("new"));
    writer.close();
    EXPECT_EQ(writer.counters().deletedOverBudget, c.deletedOverBudget);
    EXPECT_EQ(writer.counters().deletedOverAge, c.deletedOverAge);
  }
  std::vector<std::string> expected;
  for (const std::size_t i : c.kept) expected.push_back(names[i]);
  std::vector<std::string> actual = logFileNames();
  ASSERT_FALSE(actual.empty());
  // The current file, newest of all, is always kept.
  EXPECT_EQ(wsengine::parseLogFileName(actual.back())->sequence, seq + 1);
  actual.pop_back();
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(countReports(reports, "reached their budget"), c.deletedOverBudget > 0 ? 1u : 0u);
  EXPECT_EQ(countReports(reports, "are deleted, first"), c.deletedOverAge > 0 ? 1u : 0u);
}

const LimitCase kLimitCases[] = {
    {"NoLimitKeepsEverything",
     {{3, 1000, false}, {2, 1000, true}, {1, 1000, false}},
     0,
     std::chrono::seconds(0),
     {0, 1, 2},
     0,
     0},
    {"BudgetDeletesTheOldestUntilTheRestFits",
     {{5, 1000, false}, {4, 1000, false}, {3, 1000, false}, {2, 1000, false}, {1, 1000, false}},
     3500,
     std::chrono::seconds(0),
     {2, 3, 4},
     2,
     0},
    {"BudgetSmallerThanAnyFileKeepsOnlyTheCurrentOne",
     {{2, 1000, false}, {1, 1000, false}},
     10,
     std::chrono::seconds(0),
     {},
     2,
     0},
    {"AgeDeletesFilesWhoseLastRecordIsOlder",
     // The file started 3 days ago ended when the next began, 2 days ago.
     {{3, 100, false}, {2, 100, true}, {0.5, 100, false}},
     0,
     std::chrono::seconds(86400),
     {1, 2},
     0,
     1},
    {"AgeAndBudgetTogether",
     {{10, 1000, false},
      {9, 1000, false},
      {0.3, 1000, false},
      {0.2, 1000, false},
      {0.1, 1000, false}},
     // The second file's last record is recent (the third began 0.3 days
     // ago): the budget takes it.
     2500,
     std::chrono::seconds(86400),
     {3, 4},
     2,
     1},
};

INSTANTIATE_TEST_SUITE_P(Limits, RetentionLimitTest, ::testing::ValuesIn(kLimitCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(DiskUseTest, BudgetHoldsWhileRotatingAndIsReportedOncePerRun) {
  WriterConfig c = config(1024, true);
  c.directoryBudget = 4096;
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  for (int i = 0; i < 600; ++i) writer.accept(record(numbered(i)));
  writer.close();
  const wsengine::WriterCounters counters = writer.counters();
  EXPECT_EQ(counters.written, 600u);
  EXPECT_GT(counters.deletedOverBudget, 0u);
  std::uint64_t total = 0;
  for (const LogFile& f : wsengine::listLogFiles(dir.path())) {
    total += std::filesystem::file_size(f.path);
  }
  // Within the budget at the last rotation; the current file grows up to its limit after it.
  EXPECT_LE(total, 4096u + 1024u);
  // What is kept is the tail of what was sent, the last record last.
  const std::vector<std::string> messages = wstest::logMessages(dir.path());
  ASSERT_FALSE(messages.empty());
  EXPECT_THAT(messages, ElementsAreArray(numberedFrom(600 - static_cast<int>(messages.size()),
                                                      static_cast<int>(messages.size()))));
  EXPECT_EQ(countReports(reports, "reached their budget"), 1u);
  EXPECT_EQ(countReports(reports, std::to_string(counters.deletedOverBudget) +
                                      " log files were deleted in this run to keep"),
            1u);
}

struct RenameCase {
  const char* name;
  const char* suffix;  // what logrotate adds to the current file's name
  bool compress;
};

void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.name; }

class RenamedCurrentFileTest : public DiskUseTest,
                               public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenamedCurrentFileTest, KeepsEveryRecordWarnsOnceAndGoesOnInANewFile) {
#if defined(_WIN32)
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "wine keeps the name an open file was opened with, after a rename too";
  }
#endif
  WriterConfig c = config(1 << 20, GetParam().compress);
  c.flushInterval = std::chrono::milliseconds(10);
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  for (int i = 0; i < 100; ++i) writer.accept(record(numbered(i)));
  ASSERT_TRUE(wstest::eventually([&] { return writer.counters().written == 100; }));
  const std::vector<LogFile> before = wsengine::listLogFiles(dir.path());
  ASSERT_EQ(before.size(), 1u);
  const std::string renamed = before[0].path.filename().string() + GetParam().suffix;
  std::filesystem::rename(before[0].path, dir.file(renamed));
  // The first write after the rename still reaches the renamed file; the
  // writer sees the rename then and puts the next ones into a new file.
  for (int i = 100; i < 200; ++i) writer.accept(record(numbered(i)));
  ASSERT_TRUE(wstest::eventually([&] { return writer.counters().written == 200; }));
  for (int i = 200; i < 300; ++i) writer.accept(record(numbered(i)));
  writer.close();

  const wsengine::WriterCounters counters = writer.counters();
  EXPECT_EQ(counters.written, 300u);
  EXPECT_EQ(counters.droppedWriteError, 0u);
  EXPECT_EQ(counters.renamedByOthers, 1u);
  // The renamed file holds what was written to it, the engine's new file the rest.
  std::vector<std::string> messages;
  for (const std::string& line : wstest::readLines(dir.file(renamed))) {
    const auto parsed = wsengine::parseRecordLine(line);
    messages.push_back(parsed ? parsed->message : "<unparsable>");
  }
  for (const std::string& m : wstest::logMessages(dir.path())) messages.push_back(m);
  EXPECT_THAT(messages, ElementsAreArray(numberedFrom(0, 300)));
  EXPECT_FALSE(wstest::logMessages(dir.path()).empty());
  // Not the engine's any more: neither compressed nor deleted.
  EXPECT_TRUE(std::filesystem::exists(dir.file(renamed)));
  EXPECT_FALSE(std::filesystem::exists(dir.file(renamed + ".gz")));
  EXPECT_EQ(countReports(reports, "was renamed to " + renamed), 1u);
  EXPECT_EQ(countReports(reports, "logrotate"), 1u);
  EXPECT_EQ(countReports(reports, "removed"), 0u);
  EXPECT_EQ(countReports(reports, "dropping"), 0u);
}

const RenameCase kRenameCases[] = {
    {"NumberedSuffix", ".1", false},
    {"DatedSuffixWithCompression", "-20261224", true},
};

INSTANTIATE_TEST_SUITE_P(Logrotate, RenamedCurrentFileTest, ::testing::ValuesIn(kRenameCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(DiskUseTest, StopDuringACompressionLeavesNoPartialFileAndKeepsTheOriginal) {
  // A closed file big enough that its compression is under way when the stop comes.
  const std::string name = logName(946684800 * kMicrosPerSecond, 1);
  std::string line = std::string(80, 'r') + "\n";
  std::string content;
  content.reserve(std::size_t{96} << 20);
  for (std::uint64_t i = 0; content.size() < (std::size_t{96} << 20); ++i) {
    content += std::to_string(i * 2654435761u) + line;
  }
  wstest::writeFile(dir.file(name), content);

  RecordWriter writer(config(1 << 20, true), reports.path());
  ASSERT_EQ(writer.open(), 0);
  ASSERT_TRUE(wstest::eventually([&] { return anyPartial(); }));
  writer.close();

  EXPECT_FALSE(anyPartial());
  EXPECT_EQ(writer.counters().compressed, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.file(withSuffix(name, wsengine::kCompressedSuffix))));
  EXPECT_TRUE(wstest::readFile(dir.file(name)) == content);
}

TEST_F(DiskUseTest, APartialFileOfAnEarlierProcessIsRemovedAtOpen) {
  const std::string name = logName(946684800 * kMicrosPerSecond, 1);
  wstest::writeFile(dir.file(name), "kept\n");
  wstest::writeFile(dir.file(withSuffix(name, wsengine::kPartialSuffix)), "cut off");
  RecordWriter writer(config(1 << 20, false), reports.path());
  ASSERT_EQ(writer.open(), 0);
  writer.close();
  EXPECT_FALSE(anyPartial());
  EXPECT_EQ(wstest::readFile(dir.file(name)), "kept\n");
}

// Names beside the engine's files that it never owns: each survives runs that
// rotate, compress, and delete for count, budget and age.
struct ForeignCase {
  const char* name;
  const char* file;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignNameTest : public DiskUseTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignNameTest, IsNeverOpenedCompressedOrDeleted) {
  const std::string file = GetParam().file;
  const std::string content = "mine: " + file + "\n";
  wstest::writeFile(dir.file(file), content);
  WriterConfig c = config(1024, true);
  c.maxFiles = 2;
  c.directoryBudget = 1;
  c.maxAge = std::chrono::seconds(1);
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  for (int i = 0; i < 300; ++i) writer.accept(record(numbered(i)));
  ASSERT_TRUE(wstest::eventually([&] { return writer.counters().written == 300; }));
  writer.close();
  EXPECT_GT(writer.counters().deletedOverBudget + writer.counters().deletedOverAge, 0u);
  EXPECT_EQ(wstest::readFile(dir.file(file)), content);
  EXPECT_FALSE(std::filesystem::exists(dir.file(file + ".gz")));
}

const ForeignCase kForeignCases[] = {
    {"PlainText", "notes.txt"},
    {"RotatedByLogrotate", "wirescribe-20000101T000000.000000Z-00000001.log.1"},
    {"RotatedAndCompressedByLogrotate", "wirescribe-20000101T000000.000000Z-00000001.log.1.gz"},
    {"CompressedCopyRenamed", "wirescribe-20000101T000000.000000Z-00000001.log.gz.1"},
    {"ShortSequence", "wirescribe-20000101T000000.000000Z-1.log"},
    {"ShortSequenceCompressed", "wirescribe-20000101T000000.000000Z-1.log.gz"},
    {"NotADate", "wirescribe-20001301T000000.000000Z-00000001.log.gz"},
    {"ReportFile", "wirescribe-report.log"},
    {"OlderReportFile", "wirescribe-report.1.log"},
};

INSTANTIATE_TEST_SUITE_P(Names, ForeignNameTest, ::testing::ValuesIn(kForeignCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
