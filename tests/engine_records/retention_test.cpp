#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_records/log_directory.h"
#include "engine_records/writer_harness.h"
#include "records/log_file_name.h"
#include "records/log_file_set.h"
#include "records/record_writer.h"
#include "support/temp_directory.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using wsengine::RecordWriter;
using wsengine::WriterConfig;
using wstest::record;

std::string numbered(int i) { return "record " + std::to_string(i); }

class RetentionTest : public ::testing::Test {
 protected:
  WriterConfig config(bool keep, std::optional<int> maxFiles, std::uint64_t sizeLimit) const {
    WriterConfig c;
    c.directory = dir.path();
    c.keep = keep;
    c.maxFiles = maxFiles;
    c.fileSizeLimit = sizeLimit;
    return c;
  }

  // One run: open, `count` records numbered from `first`, close.
  void run(const WriterConfig& c, int first, int count) {
    RecordWriter writer(c, reports.path());
    ASSERT_EQ(writer.open(), 0);
    for (int i = first; i < first + count; ++i) writer.accept(record(numbered(i)));
    writer.close();
    EXPECT_EQ(writer.counters().written, static_cast<std::uint64_t>(count));
  }

  std::vector<std::uint64_t> sequences(const std::filesystem::path& where) const {
    std::vector<std::uint64_t> result;
    for (const wsengine::LogFile& f : wsengine::listLogFiles(where))
      result.push_back(f.name.sequence);
    return result;
  }

  wstest::TempDirectory dir;
  wstest::CollectedReports reports;
};

TEST_F(RetentionTest, RotationWithThreeFilesKeepsExactlyTheThreeNewestHoldingTheLastRecords) {
  constexpr std::uint64_t kLimit = 4096;
  run(config(true, 3, kLimit), 0, 2000);
  const std::vector<wsengine::LogFile> files = wsengine::listLogFiles(dir.path());
  ASSERT_EQ(files.size(), 3u);
  for (const wsengine::LogFile& f : files) {
    EXPECT_LE(std::filesystem::file_size(f.path), kLimit) << f.path;
  }
  // The kept lines are the tail of what was sent, in order, the last record last.
  const std::vector<std::string> messages = wstest::logMessages(dir.path());
  ASSERT_FALSE(messages.empty());
  const int first = 2000 - static_cast<int>(messages.size());
  std::vector<std::string> expected;
  for (int i = first; i < 2000; ++i) expected.push_back(numbered(i));
  EXPECT_THAT(messages, ElementsAreArray(expected));
  // Names sort by age and the sequence counts on without a gap among the kept ones.
  const std::vector<std::uint64_t> seq = sequences(dir.path());
  EXPECT_EQ(seq[1], seq[0] + 1);
  EXPECT_EQ(seq[2], seq[1] + 1);
}

TEST_F(RetentionTest, KeepAcrossAReopenContinuesAfterTheOldFiles) {
  run(config(true, 999, 4096), 0, 300);
  const std::vector<std::string> before = wstest::fileNames(dir.path());
  const std::vector<std::uint64_t> oldSeq = sequences(dir.path());
  run(config(true, 999, 4096), 300, 10);

  const std::vector<std::uint64_t> seq = sequences(dir.path());
  ASSERT_EQ(seq.size(), oldSeq.size() + 1);  // the restart's own file, after all the old ones
  EXPECT_EQ(seq.back(), oldSeq.back() + 1);
  for (const std::string& name : before) {
    EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
  }
  std::vector<std::string> expected;
  expected.reserve(310);
  for (int i = 0; i < 310; ++i) expected.push_back(numbered(i));
  EXPECT_THAT(wstest::logMessages(dir.path()), ElementsAreArray(expected));
}

TEST_F(RetentionTest, KeepCountsTheOldFilesForTheLimit) {
  run(config(true, 999, 1024), 0, 200);
  ASSERT_GT(wsengine::listLogFiles(dir.path()).size(), 3u);
  const std::vector<std::uint64_t> oldSeq = sequences(dir.path());
  run(config(true, 3, 1024), 200, 1);
  const std::vector<std::uint64_t> seq = sequences(dir.path());
  EXPECT_THAT(seq, ElementsAre(oldSeq[oldSeq.size() - 2], oldSeq.back(), oldSeq.back() + 1));
}

TEST_F(RetentionTest, WithoutKeepEarlierRunsAreMovedAsideWhole) {
  run(config(true, 999, 4096), 0, 300);
  const std::vector<std::string> earlier = wstest::fileNames(dir.path());
  std::vector<std::string> earlierContents;
  for (const std::string& name : earlier) {
    if (name != wsengine::DirectoryLock::kFileName) {
      earlierContents.push_back(wstest::readFile(dir.file(name)));
    }
  }
  const std::vector<std::uint64_t> oldSeq = sequences(dir.path());
  run(config(false, 999, 4096), 300, 5);

  const std::filesystem::path previous = dir.file(wsengine::kPreviousRunsFolder);
  EXPECT_EQ(sequences(previous), oldSeq);
  std::vector<std::string> movedContents;
  for (const wsengine::LogFile& f : wsengine::listLogFiles(previous)) {
    movedContents.push_back(wstest::readFile(f.path));
  }
  EXPECT_EQ(movedContents, earlierContents);
  EXPECT_THAT(sequences(dir.path()), ElementsAre(oldSeq.back() + 1));
  EXPECT_THAT(
      wstest::logMessages(dir.path()),
      ElementsAre(numbered(300), numbered(301), numbered(302), numbered(303), numbered(304)));
  EXPECT_EQ(reports.severities(), std::vector<wsengine::Severity>{wsengine::Severity::Info});
}

TEST_F(RetentionTest, ForeignFilesAreNeverTouched) {
  const std::vector<std::string> foreign = {
      "notes.txt", "wirescribe-20000101T000000.000000Z-00000001.log.1",
      "wirescribe-20000101T000000.000000Z-1.log", "wirescribe-old.log", "WIRESCRIBE.LOG.bak"};
  for (const std::string& name : foreign) wstest::writeFile(dir.file(name), "mine: " + name);
  // A directory of the engine's pattern is no log file either.
  std::filesystem::create_directory(dir.file("wirescribe-20000101T000000.000000Z-00000001.log"));
  run(config(true, 2, 1024), 0, 300);
  run(config(false, 2, 1024), 300, 300);
  for (const std::string& name : foreign) {
    EXPECT_EQ(wstest::readFile(dir.file(name)), "mine: " + name);
  }
  EXPECT_TRUE(
      std::filesystem::is_directory(dir.file("wirescribe-20000101T000000.000000Z-00000001.log")));
  EXPECT_EQ(wsengine::listLogFiles(dir.path()).size(), 2u);
}

TEST_F(RetentionTest, WithoutFilesTheDefaultLimitApplies) {
  // Files made by hand in the engine's pattern, older than any the writer starts.
  for (int i = 1; i <= wsengine::kDefaultMaxFiles; ++i) {
    wstest::writeFile(
        dir.file(wsengine::formatLogFileName({946684800000000, static_cast<std::uint64_t>(i)})),
        "");
  }
  run(config(true, std::nullopt, std::uint64_t{10} * 1024 * 1024), 0, 1);
  const std::vector<std::uint64_t> seq = sequences(dir.path());
  ASSERT_EQ(seq.size(), static_cast<std::size_t>(wsengine::kDefaultMaxFiles));
  EXPECT_EQ(seq.front(), 2u);
  EXPECT_EQ(seq.back(), static_cast<std::uint64_t>(wsengine::kDefaultMaxFiles) + 1);
}

TEST_F(RetentionTest, RecordLongerThanTheLimitHasAFileOfItsOwn) {
  const std::string big(3000, 'b');
  RecordWriter writer(config(true, 999, 1024), reports.path());
  ASSERT_EQ(writer.open(), 0);
  writer.accept(record("small"));
  writer.accept(record(big));
  writer.accept(record("after"));
  writer.close();
  const std::vector<wsengine::LogFile> files = wsengine::listLogFiles(dir.path());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(wstest::readLines(files[1].path).size(), 1u);
  EXPECT_THAT(wstest::logMessages(dir.path()), ElementsAre("small", big, "after"));
}

}  // namespace
