#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "engine_records/log_directory.h"
#include "engine_records/writer_harness.h"
#include "records/log_file_set.h"
#include "records/record_line.h"
#include "records/record_writer.h"
#include "support/temp_directory.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wsengine::RecordWriter;
using wsengine::WriterConfig;
using wstest::record;

unsigned long processId() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

class RecordWriterTest : public ::testing::Test {
 protected:
  WriterConfig config() const {
    WriterConfig c;
    c.directory = dir.path();
    c.keep = true;
    return c;
  }

  wstest::TempDirectory dir;
  wstest::CollectedReports reports;
};

TEST_F(RecordWriterTest, EveryRecordAcceptedBeforeCloseIsOneLineInOrderPerThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  RecordWriter writer(config(), reports.path());
  ASSERT_EQ(writer.open(), 0);
  std::vector<std::thread> senders;
  senders.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&writer, t] {
      for (int i = 0; i < kPerThread; ++i) {
        writer.accept(record("t" + std::to_string(t) + " #" + std::to_string(i) + "\nsecond line",
                             "10.0.0." + std::to_string(t) + ":514"));
      }
    });
  }
  for (std::thread& s : senders) s.join();
  writer.close();

  const std::vector<std::string> lines = wstest::logLines(dir.path());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    const auto parsed = wsengine::parseRecordLine(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    const int t = parsed->sender[7] - '0';
    ASSERT_EQ(parsed->message,
              "t" + std::to_string(t) + " #" + std::to_string(next[t]) + "\nsecond line");
    ++next[t];
  }
  const wsengine::WriterCounters counters = writer.counters();
  EXPECT_EQ(counters.written, static_cast<std::uint64_t>(kThreads * kPerThread));
  EXPECT_EQ(counters.droppedQueueFull, 0u);
  EXPECT_EQ(counters.droppedWriteError, 0u);
  EXPECT_EQ(counters.rotations, 1u);
  EXPECT_THAT(reports.all(), IsEmpty());
}

TEST_F(RecordWriterTest, RecordReachesTheFileWithinTheFlushIntervalWithoutClose) {
  WriterConfig c = config();
  c.flushInterval = std::chrono::milliseconds(50);
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  writer.accept(record("early"));
  EXPECT_TRUE(wstest::eventually([&] { return wstest::logMessages(dir.path()).size() == 1; }));
  EXPECT_THAT(wstest::logMessages(dir.path()), ElementsAre("early"));
  writer.close();
}

TEST_F(RecordWriterTest, CreatesTheDirectoryWithItsParents) {
  WriterConfig c = config();
  c.directory = dir.file("a/b/c");
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  writer.accept(record("deep"));
  writer.close();
  EXPECT_THAT(wstest::logMessages(dir.file("a/b/c")), ElementsAre("deep"));
}

TEST_F(RecordWriterTest, SecondWriterOnTheSameDirectoryGets11UntilTheFirstCloses) {
  RecordWriter first(config(), reports.path());
  ASSERT_EQ(first.open(), 0);
  wstest::CollectedReports secondReports;
  RecordWriter second(config(), secondReports.path());
  EXPECT_EQ(second.open(), EXIT_CODE_ANOTHER_INSTANCE_ALREADY_RUNNING);
  ASSERT_EQ(secondReports.severities(), std::vector<wsengine::Severity>{wsengine::Severity::Error});
  EXPECT_THAT(secondReports.all()[0].text,
              ::testing::HasSubstr("(process " + std::to_string(processId()) + ")"));
  first.accept(record("from the first"));
  first.close();
  EXPECT_EQ(second.open(), 0);
  second.accept(record("from the second"));
  second.close();
  EXPECT_THAT(wstest::logMessages(dir.path()), ElementsAre("from the first", "from the second"));
}

TEST_F(RecordWriterTest, OpenTwiceIsRefused) {
  RecordWriter writer(config(), reports.path());
  ASSERT_EQ(writer.open(), 0);
  EXPECT_EQ(writer.open(), EXIT_CODE_WIRESCRIBE_ALREADY_STARTED);
  writer.close();
}

TEST_F(RecordWriterTest, RecordsOutsideOpenAndCloseAreCountedNotWritten) {
  RecordWriter writer(config(), reports.path());
  writer.accept(record("before open"));
  ASSERT_EQ(writer.open(), 0);
  writer.accept(record("while open"));
  writer.close();
  writer.accept(record("after close"));
  writer.close();
  EXPECT_THAT(wstest::logMessages(dir.path()), ElementsAre("while open"));
  EXPECT_EQ(writer.counters().droppedClosed, 2u);
  EXPECT_EQ(writer.counters().written, 1u);
}

TEST_F(RecordWriterTest, FullQueueDropsAndCountsEveryRecordItCannotHold) {
  WriterConfig c = config();
  c.queueBytes = std::size_t{16} * 1024;  // a few hundred lines
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::vector<std::thread> senders;
  senders.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&writer] {
      for (int i = 0; i < kPerThread; ++i) writer.accept(record(std::string(100, 'q')));
    });
  }
  for (std::thread& s : senders) s.join();
  writer.close();
  const wsengine::WriterCounters counters = writer.counters();
  EXPECT_EQ(counters.written + counters.droppedQueueFull,
            static_cast<std::uint64_t>(kThreads * kPerThread));
  EXPECT_EQ(wstest::logLines(dir.path()).size(), counters.written);
}

// The same load through acceptWaiting() (the Block policy): the producers
// wait for the writer's thread instead of dropping.
TEST_F(RecordWriterTest, WaitingProducersOnAFullQueueLoseNothingAndKeepTheirOrder) {
  WriterConfig c = config();
  c.queueBytes = std::size_t{16} * 1024;  // a few hundred lines
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  const wsengine::RoomWait noLimit;
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  senders.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const bool taken = writer.acceptWaiting(
            record("t" + std::to_string(t) + " #" + std::to_string(i) + std::string(100, 'q'),
                   "10.0.0." + std::to_string(t) + ":514"),
            noLimit);
        if (!taken) refused.fetch_add(1);
      }
    });
  }
  for (std::thread& s : senders) s.join();
  writer.close();
  EXPECT_EQ(refused.load(), 0);
  const std::vector<std::string> lines = wstest::logLines(dir.path());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    const auto parsed = wsengine::parseRecordLine(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    const int t = parsed->sender[7] - '0';
    ASSERT_EQ(parsed->message,
              "t" + std::to_string(t) + " #" + std::to_string(next[t]) + std::string(100, 'q'));
    ++next[t];
  }
  const wsengine::WriterCounters counters = writer.counters();
  EXPECT_EQ(counters.written, static_cast<std::uint64_t>(kThreads * kPerThread));
  EXPECT_EQ(counters.droppedQueueFull, 0u);
  EXPECT_EQ(counters.droppedNoRoomAtStop, 0u);
}

// A waiting producer whose limit has passed is no longer held back: what finds
// no room is dropped and counted, the rest is written.
TEST_F(RecordWriterTest, WaitingProducerPastItsLimitDropsAndCountsWhatFindsNoRoom) {
  WriterConfig c = config();
  c.queueBytes = std::size_t{16} * 1024;
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  wsengine::RoomWait passed;
  passed.limitTo(std::chrono::steady_clock::now());
  constexpr int kRecords = 50000;
  int refused = 0;
  for (int i = 0; i < kRecords; ++i) {
    if (!writer.acceptWaiting(record(std::string(100, 'q')), passed)) ++refused;
  }
  writer.close();
  const wsengine::WriterCounters counters = writer.counters();
  EXPECT_EQ(counters.droppedNoRoomAtStop, static_cast<std::uint64_t>(refused));
  EXPECT_EQ(counters.written + counters.droppedNoRoomAtStop, static_cast<std::uint64_t>(kRecords));
  EXPECT_EQ(counters.droppedQueueFull, 0u);
  EXPECT_EQ(wstest::logLines(dir.path()).size(), counters.written);
}

TEST_F(RecordWriterTest, LineLongerThanAChunkIsWrittenWhole) {
  WriterConfig c = config();
  c.queueBytes = std::size_t{64} * 1024;  // 4 KiB chunks
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  const std::string longMessage(65507, '\n');
  writer.accept(record("short"));
  writer.accept(record(longMessage));
  writer.accept(record("after"));
  writer.close();
  EXPECT_THAT(wstest::logMessages(dir.path()), ElementsAre("short", longMessage, "after"));
}

TEST_F(RecordWriterTest, ManagementRecordsTellEachRotationAndLandInTheFiles) {
  WriterConfig c = config();
  c.fileSizeLimit = 2048;
  c.managementRecords = true;
  wstest::OwnRecordLog own;
  RecordWriter* self = nullptr;
  c.emitOwn = [&](const wsengine::Record& r) {
    own.add(r);
    self->accept(r);
  };
  RecordWriter writer(c, reports.path());
  self = &writer;
  ASSERT_EQ(writer.open(), 0);
  for (int i = 0; i < 100; ++i) writer.accept(record("record " + std::to_string(i)));
  writer.close();
  const std::vector<std::string> msgids = own.msgids();
  ASSERT_FALSE(msgids.empty());
  EXPECT_EQ(std::set<std::string>(msgids.begin(), msgids.end()), std::set<std::string>{"rotate"});
  EXPECT_EQ(msgids.size(),
            writer.counters().rotations - 1);  // the start's file is no rotation record
  int ownLines = 0;
  for (const std::string& message : wstest::logMessages(dir.path())) {
    if (message.find(" wirescribe ") != std::string::npos &&
        message.find(" rotate - rotated from ") != std::string::npos) {
      ++ownLines;
    }
  }
  EXPECT_EQ(ownLines, static_cast<int>(msgids.size()));
}

TEST_F(RecordWriterTest, WithoutManagementRecordsNothingOwnIsEmitted) {
  WriterConfig c = config();
  c.fileSizeLimit = 1024;
  wstest::OwnRecordLog own;
  c.emitOwn = [&](const wsengine::Record& r) { own.add(r); };
  RecordWriter writer(c, reports.path());
  ASSERT_EQ(writer.open(), 0);
  for (int i = 0; i < 100; ++i) writer.accept(record("record " + std::to_string(i)));
  writer.close();
  EXPECT_GT(writer.counters().rotations, 1u);
  EXPECT_THAT(own.msgids(), IsEmpty());
}

}  // namespace
