// Write errors: each is one episode (one report, records dropped and counted),
// and writing resumes by itself once the cause is gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_records/log_directory.h"
#include "engine_records/writer_harness.h"
#include "records/log_file_set.h"
#include "records/record_writer.h"
#include "support/temp_directory.h"

#if defined(__linux__)
#include "support/mount_namespace.h"
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Eq;
using wsengine::RecordWriter;
using wsengine::Severity;
using wsengine::WriterConfig;
using wstest::record;

constexpr auto kRetry = std::chrono::milliseconds(50);

std::string numbered(int i) { return "record " + std::to_string(i); }

// Once the cause of an episode is gone: offers the writer one record made by
// `next` each polling round until it reports writing again, the recovery
// happening at the first retry that falls due. Returns whether it did within
// eventually's limit.
bool offerUntilRecovered(RecordWriter& writer, const wstest::CollectedReports& reports,
                         const std::function<wsengine::Record()>& next) {
  return wstest::eventually([&] {
    const std::vector<Severity> severities = reports.severities();
    if (std::find(severities.begin(), severities.end(), Severity::Info) != severities.end()) {
      return true;
    }
    writer.accept(next());
    return false;
  });
}

WriterConfig quickConfig(const std::filesystem::path& directory) {
  WriterConfig c;
  c.directory = directory.string();
  c.keep = true;
  c.flushInterval = std::chrono::milliseconds(10);
  c.retryInterval = kRetry;
  return c;
}

#if !defined(_WIN32)
// What a failure scenario checks about the file once it is over: every line
// is whole and either an own record or "record N" with N growing, the records
// sent after recovery last.
std::string checkLines(const std::filesystem::path& directory, int firstAfterRecovery, int sent) {
  std::vector<int> numbers;
  for (const std::string& message : wstest::logMessages(directory)) {
    if (message.find(" wirescribe ") != std::string::npos) continue;
    if (message.rfind("record ", 0) != 0) return "unexpected line: " + message;
    numbers.push_back(std::stoi(message.substr(7)));
    if (numbers.size() > 1 && numbers.back() <= numbers[numbers.size() - 2]) {
      return "records out of order at " + message;
    }
  }
  std::vector<int> tail;
  for (int i = firstAfterRecovery; i < sent; ++i) tail.push_back(i);
  if (numbers.size() < tail.size() ||
      !std::equal(tail.begin(), tail.end(), numbers.end() - static_cast<long>(tail.size()))) {
    return "the records sent after recovery are not all at the end";
  }
  return "";
}

// Drives one episode: records until some are dropped, more while it lasts,
// then `lift` ends the cause and records are written again.
struct EpisodeResult {
  std::string problem;  // empty when everything held
  std::vector<Severity> severities;
  std::vector<std::string> ownMsgids;
};

// The count a recovery report names ("...; N records dropped"), or -1 when
// `reports` hold no recovery report.
long long droppedInRecoveryReport(const wstest::CollectedReports& reports) {
  for (const wstest::Report& report : reports.all()) {
    if (report.severity != Severity::Info) continue;
    const std::string suffix = " records dropped";
    const std::size_t end = report.text.rfind(suffix);
    const std::size_t begin = report.text.rfind("; ", end);
    if (end == std::string::npos || begin == std::string::npos) return -1;
    return std::stoll(report.text.substr(begin + 2, end - begin - 2));
  }
  return -1;
}

EpisodeResult runEpisode(const std::filesystem::path& directory, const std::function<void()>& fail,
                         const std::function<void()>& lift) {
  EpisodeResult result;
  wstest::CollectedReports reports;
  wstest::OwnRecordLog own;
  WriterConfig c = quickConfig(directory);
  c.managementRecords = true;
  RecordWriter* self = nullptr;
  c.emitOwn = [&](const wsengine::Record& r) {
    own.add(r);
    self->accept(r);
  };
  RecordWriter writer(c, reports.path());
  self = &writer;
  if (writer.open() != 0) return {"open failed", {}, {}};
  int sent = 0;
  for (; sent < 50; ++sent) writer.accept(record(numbered(sent)));
  if (!wstest::eventually([&] { return writer.counters().written >= 50; })) {
    return {"nothing written before the failure", {}, {}};
  }
  fail();
  // Bounded: a few thousand records of ~60 bytes fill any small limit.
  for (int i = 0; i < 20000 && writer.counters().droppedWriteError == 0; ++i) {
    writer.accept(record(numbered(sent++)));
    // Paced, so the writer's thread takes them in many writes, not one.
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (writer.counters().droppedWriteError == 0) return {"no record was dropped", {}, {}};
  // Several retries that fail as well: still one report. The pacing is the
  // case: retries fall due between these records while the cause lasts.
  for (int i = 0; i < 10; ++i) {
    writer.accept(record(numbered(sent++)));
    std::this_thread::sleep_for(kRetry / 2);
  }
  lift();
  if (!offerUntilRecovered(writer, reports, [&] { return record(numbered(sent++)); })) {
    return {"writing did not resume", {}, {}};
  }
  const int firstAfterRecovery = sent;
  for (int i = 0; i < 50; ++i) writer.accept(record(numbered(sent++)));
  writer.close();

  const wsengine::WriterCounters counters = writer.counters();
  result.severities = reports.severities();
  result.ownMsgids = own.msgids();
  const std::uint64_t accepted = static_cast<std::uint64_t>(sent) + result.ownMsgids.size();
  if (counters.written + counters.droppedWriteError != accepted) {
    result.problem = "written " + std::to_string(counters.written) + " + dropped " +
                     std::to_string(counters.droppedWriteError) + " != accepted " +
                     std::to_string(accepted);
  } else if (wstest::logLines(directory).size() != counters.written) {
    result.problem = "the files hold another number of lines than were counted written";
  } else if (droppedInRecoveryReport(reports) !=
             static_cast<long long>(accepted - wstest::logLines(directory).size())) {
    result.problem = "the recovery report names " +
                     std::to_string(droppedInRecoveryReport(reports)) + " records dropped, " +
                     std::to_string(accepted - wstest::logLines(directory).size()) +
                     " are missing from the files";
  } else if (droppedInRecoveryReport(reports) !=
             static_cast<long long>(counters.droppedWriteError)) {
    result.problem = "the recovery report names another count than the writer dropped";
  } else {
    result.problem = checkLines(directory, firstAfterRecovery, sent);
  }
  return result;
}

// Sets the soft limit on the size of files this process writes, for one scope.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // A write past the limit fails with EFBIG instead of ending the process.
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() { lift(); }
  void set(rlim_t bytes) {
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  void lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};
#endif

TEST(WriteFailure, FileSizeLimitDropsCountsReportsOnceAndResumes) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no per-process file-size limit that makes writes fail";
#else
  wstest::TempDirectory dir;
  FileSizeLimit limit;
  const EpisodeResult result = runEpisode(
      dir.path(), [&] { limit.set(rlim_t{16} * 1024); }, [&] { limit.lift(); });
  EXPECT_EQ(result.problem, "");
  EXPECT_THAT(result.severities, ElementsAre(Severity::Error, Severity::Info));
  EXPECT_THAT(result.ownMsgids, ElementsAre("error", "recover"));
#endif
}

TEST(WriteFailure, FullTmpfsDropsCountsReportsOnceAndResumesWhenThereIsRoom) {
#if !defined(__linux__)
  GTEST_SKIP() << "a tmpfs in a mount namespace of the test's own is Linux's";
#else
  wstest::TempDirectory dir;
  const wstest::ChildResult child = wstest::inOwnMountNamespace([&]() -> std::string {
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      return "skip: this process may not mount a tmpfs";
    }
    // Room the test frees to end the episode; a file of its own, not the engine's.
    const std::filesystem::path ballast = dir.file("ballast");
    wstest::writeFile(ballast, std::string(std::size_t{32} * 1024, 'b'));
    const EpisodeResult result = runEpisode(
        dir.file("logs"), [] {}, [&] { std::filesystem::remove(ballast); });
    umount(dir.path().c_str());
    if (!result.problem.empty()) return result.problem;
    if (result.severities != std::vector<Severity>{Severity::Error, Severity::Info}) {
      return "reports are not one error and one recovery";
    }
    if (result.ownMsgids != std::vector<std::string>{"error", "recover"}) {
      return "own records are not error, recover";
    }
    return "";
  });
  if (child.code == 2) GTEST_SKIP() << child.output;
  EXPECT_EQ(child.code, 0) << child.output;
#endif
}

TEST(WriteFailure, RemovedDirectoryIsRecreatedAndWritingResumes) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows does not remove a directory that holds open files";
#else
  wstest::TempDirectory dir;
  const std::filesystem::path logs = dir.file("logs");
  wstest::CollectedReports reports;
  RecordWriter writer(quickConfig(logs), reports.path());
  ASSERT_EQ(writer.open(), 0);
  for (int i = 0; i < 100; ++i) writer.accept(record(numbered(i)));
  ASSERT_TRUE(wstest::eventually([&] { return writer.counters().written == 100; }));
  std::filesystem::remove_all(logs);
  std::vector<std::string> expected;
  for (int i = 100; i < 200; ++i) {
    writer.accept(record(numbered(i)));
    expected.push_back(numbered(i));
  }
  writer.close();
  EXPECT_THAT(wstest::logMessages(logs), ElementsAreArray(expected));
  EXPECT_TRUE(std::filesystem::exists(logs / wsengine::DirectoryLock::kFileName));
  EXPECT_EQ(writer.counters().written, 200u);
  EXPECT_EQ(writer.counters().droppedWriteError, 0u);
  EXPECT_THAT(reports.severities(), ElementsAre(Severity::Error, Severity::Info));
#endif
}

TEST(WriteFailure, RemovedCurrentFileIsStartedAgainWithWhatWentToIt) {
#if defined(_WIN32)
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "wine keeps a removed open file under its name and reports no pending deletion";
  }
#endif
  wstest::TempDirectory dir;
  wstest::CollectedReports reports;
  RecordWriter writer(quickConfig(dir.path()), reports.path());
  ASSERT_EQ(writer.open(), 0);
  for (int i = 0; i < 100; ++i) writer.accept(record(numbered(i)));
  ASSERT_TRUE(wstest::eventually([&] { return writer.counters().written == 100; }));
  const std::vector<wsengine::LogFile> files = wsengine::listLogFiles(dir.path());
  ASSERT_EQ(files.size(), 1u);
  std::filesystem::remove(files[0].path);
  std::vector<std::string> expected;
  for (int i = 100; i < 200; ++i) {
    writer.accept(record(numbered(i)));
    expected.push_back(numbered(i));
  }
  writer.close();
  EXPECT_THAT(wstest::logMessages(dir.path()), ElementsAreArray(expected));
  EXPECT_EQ(writer.counters().droppedWriteError, 0u);
  EXPECT_EQ(writer.counters().rotations, 2u);
  EXPECT_THAT(reports.severities(), ElementsAre(Severity::Error, Severity::Info));
}

TEST(WriteFailure, DirectoryThatCannotBeMadeIsAnEpisodeUntilItCan) {
  wstest::TempDirectory dir;
  const std::filesystem::path blocker = dir.file("blocker");
  wstest::writeFile(blocker, "a file where the directory should be");
  const std::filesystem::path logs = blocker / "logs";
  wstest::CollectedReports reports;
  RecordWriter writer(quickConfig(logs), reports.path());
  ASSERT_EQ(writer.open(), 0);
  for (int i = 0; i < 10; ++i) writer.accept(record(numbered(i)));
  ASSERT_TRUE(wstest::eventually([&] { return writer.counters().droppedWriteError == 10; }));
  std::filesystem::remove(blocker);
  std::uint64_t probes = 0;
  ASSERT_TRUE(offerUntilRecovered(writer, reports, [&] {
    ++probes;
    return record("probe");
  }));
  std::vector<std::string> expected;
  for (int i = 10; i < 20; ++i) {
    writer.accept(record(numbered(i)));
    expected.push_back(numbered(i));
  }
  writer.close();
  // The probe that found the directory back (and any offered before the
  // report was seen), then every record after it.
  const std::vector<std::string> messages = wstest::logMessages(logs);
  ASSERT_GT(messages.size(), expected.size());
  const auto firstAfter = messages.end() - static_cast<long>(expected.size());
  EXPECT_THAT(std::vector<std::string>(firstAfter, messages.end()), ElementsAreArray(expected));
  EXPECT_THAT(std::vector<std::string>(messages.begin(), firstAfter), Each(Eq("probe")));
  EXPECT_EQ(writer.counters().written, messages.size());
  EXPECT_EQ(writer.counters().written + writer.counters().droppedWriteError, 20u + probes);
  EXPECT_THAT(reports.severities(), ElementsAre(Severity::Error, Severity::Info));
}

TEST(WriteFailure, OwnRecordsTellAnEpisodeThatBeganAtOpenAndItsEnd) {
  wstest::TempDirectory dir;
  const std::filesystem::path blocker = dir.file("blocker");
  wstest::writeFile(blocker, "a file where the directory should be");
  const std::filesystem::path logs = blocker / "logs";
  wstest::CollectedReports reports;
  wstest::OwnRecordLog own;
  WriterConfig c = quickConfig(logs);
  c.managementRecords = true;
  RecordWriter* self = nullptr;
  c.emitOwn = [&](const wsengine::Record& r) {
    own.add(r);
    self->accept(r);
  };
  RecordWriter writer(c, reports.path());
  self = &writer;
  ASSERT_EQ(writer.open(), 0);
  // The "error" record itself finds the directory missing.
  ASSERT_TRUE(wstest::eventually([&] { return writer.counters().droppedWriteError == 1; }));
  std::filesystem::remove(blocker);
  std::uint64_t probes = 0;
  ASSERT_TRUE(offerUntilRecovered(writer, reports, [&] {
    ++probes;
    return record("after");
  }));
  writer.close();
  EXPECT_THAT(own.msgids(), ElementsAre("error", "recover"));
  // The records written at the retry that found the directory back, the
  // recovery record, then any offered before the report was seen.
  const std::vector<std::string> messages = wstest::logMessages(logs);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "after");
  const auto recovery = std::find_if(messages.begin(), messages.end(),
                                     [](const std::string& message) { return message != "after"; });
  ASSERT_NE(recovery, messages.end());
  EXPECT_THAT(*recovery, ::testing::HasSubstr(" wirescribe "));
  EXPECT_THAT(*recovery, ::testing::HasSubstr(" recover - writing log records again"));
  EXPECT_THAT(std::vector<std::string>(recovery + 1, messages.end()), Each(Eq("after")));
  const std::uint64_t written = messages.size() - 1;  // the recovery record aside
  EXPECT_EQ(writer.counters().droppedWriteError, 1u + probes - written);
}

// Every record of the write that begins an episode is counted in the episode
// that reports it, whether the write holds one record or many.
struct OneWriteEpisode {
  const char* name;
  int records;
};

void PrintTo(const OneWriteEpisode& c, std::ostream* os) { *os << c.name; }

class WriteFailureOneWrite : public ::testing::TestWithParam<OneWriteEpisode> {};

TEST_P(WriteFailureOneWrite, RecoveryReportCountsTheRecordsOfTheFailingWrite) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no per-process file-size limit that makes writes fail";
#else
  wstest::TempDirectory dir;
  wstest::CollectedReports reports;
  WriterConfig c = quickConfig(dir.path());
  c.retryInterval = std::chrono::seconds(60);  // no retry but the one at the stop
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  FileSizeLimit limit;
  limit.set(0);
  const auto dropped = static_cast<std::uint64_t>(GetParam().records);
  for (int i = 0; i < GetParam().records; ++i) writer.accept(record(numbered(i)));
  ASSERT_TRUE(wstest::eventually([&] { return writer.counters().droppedWriteError == dropped; }));
  limit.lift();
  writer.accept(record("kept at the stop"));
  writer.close();
  EXPECT_THAT(wstest::logMessages(dir.path()), ElementsAre("kept at the stop"));
  EXPECT_THAT(reports.severities(), ElementsAre(Severity::Error, Severity::Info));
  EXPECT_EQ(droppedInRecoveryReport(reports), static_cast<long long>(dropped));
  EXPECT_EQ(writer.counters().droppedWriteError, dropped);
#endif
}

INSTANTIATE_TEST_SUITE_P(Batches, WriteFailureOneWrite,
                         ::testing::Values(OneWriteEpisode{"OneRecord", 1},
                                           OneWriteEpisode{"ManyRecords", 200}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(WriteFailure, StopTriesOnceMoreBeforeDroppingAnything) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no per-process file-size limit that makes writes fail";
#else
  wstest::TempDirectory dir;
  wstest::CollectedReports reports;
  WriterConfig c = quickConfig(dir.path());
  c.retryInterval = std::chrono::seconds(60);  // no retry of its own within the test
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  FileSizeLimit limit;
  limit.set(0);
  writer.accept(record("lost"));
  ASSERT_TRUE(wstest::eventually([&] { return writer.counters().droppedWriteError == 1; }));
  limit.lift();
  writer.accept(record("kept at the stop"));
  writer.close();
  EXPECT_THAT(wstest::logMessages(dir.path()), ElementsAre("kept at the stop"));
  EXPECT_THAT(reports.severities(), ElementsAre(Severity::Error, Severity::Info));
#endif
}

}  // namespace
