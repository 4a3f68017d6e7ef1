// The file queue reading while the log files move under it, as they do when a
// writer starts and moves the files of earlier runs into "previous": a file
// gone from where it was listed is found where it went (never reported as
// unreadable), and one that every look missed is counted as gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "forward/file_queue.h"
#include "forward/forward_cursor.h"
#include "forward/forward_settings.h"
#include "forward/forward_tally.h"
#include "records/log_file_io.h"
#include "records/log_file_name.h"
#include "records/log_file_set.h"
#include "records/record_line.h"
#include "support/report_log.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAreArray;
using testing::IsEmpty;
using wsengine::FileQueue;

constexpr int kFiles = 80;
constexpr int kLinesPerFile = 25;
constexpr std::chrono::seconds kReadAll{30};
// A queue that read nothing for this long has read all it will.
constexpr std::chrono::seconds kNothingMore{3};

std::string messageOf(int file, int line) {
  return "<14>1 2026-12-24T12:00:00Z host-a app-b - - - file " + std::to_string(file) + " line " +
         std::to_string(line);
}

std::string fileName(int sequence) {
  wsengine::LogFileName name;
  name.startedMicros = 1'798'000'000'000'000;
  name.sequence = static_cast<std::uint64_t>(sequence);
  return wsengine::formatLogFileName(name);
}

// Appends `count` record lines numbered from `first` of file number `file`
// to the file `path`; returns their messages.
std::vector<std::string> appendLines(const fs::path& path, int file, int first, int count) {
  std::vector<std::string> messages;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  for (int line = first; line < first + count; ++line) {
    wsengine::Record record;
    record.received = std::chrono::system_clock::now();
    record.sender = "127.0.0.1:40000";
    record.message = messageOf(file, line);
    out << wsengine::formatRecordLine(record);
    messages.push_back(record.message);
  }
  return messages;
}

// Writes kFiles finished log files into `directory`; returns their messages in order.
std::vector<std::string> writeFiles(const fs::path& directory) {
  std::vector<std::string> messages;
  for (int file = 1; file <= kFiles; ++file) {
    const std::vector<std::string> lines =
        appendLines(directory / fileName(file), file, 0, kLinesPerFile);
    messages.insert(messages.end(), lines.begin(), lines.end());
  }
  return messages;
}

struct ReadOutcome {
  std::vector<std::string> messages;
  std::uint64_t unsentFilesDeleted = 0;
  std::vector<std::string> reports;
};

// A new queue on `directory`, from the start of the oldest file to the end.
ReadOutcome readFromTheStart(const std::string& directory, std::size_t expected) {
  std::string why;
  EXPECT_TRUE(wsengine::writeForwardCursor(fs::u8path(directory), {fileName(1), 0},
                                           wsengine::kDefaultFileMode, why))
      << why;
  wstest::ReportLog log;
  wsengine::ForwardSettings settings;
  settings.queueDirectory = directory;
  wsengine::ForwardTally tally(settings, log.path());
  FileQueue queue(settings, tally, log.path());
  queue.prepare();
  ReadOutcome outcome;
  const auto giveUp = std::chrono::steady_clock::now() + kReadAll;
  auto lastRead = std::chrono::steady_clock::now();
  while (outcome.messages.size() < expected && std::chrono::steady_clock::now() < giveUp &&
         std::chrono::steady_clock::now() - lastRead < kNothingMore) {
    // Returns with records, or empty-handed once the "resolution" is due.
    const auto now = FileQueue::Clock::now();
    if (!queue.waitForWork(now, now + std::chrono::milliseconds(100))) break;
    wsengine::MessageBatch batch = queue.take();
    if (!batch.empty()) lastRead = std::chrono::steady_clock::now();
    while (!batch.empty()) {
      outcome.messages.emplace_back(batch.front());
      batch.popFront();
    }
    queue.putBack(std::move(batch));
  }
  (void)queue.close();
  outcome.unsentFilesDeleted = tally.unsentFilesDeleted.load();
  outcome.reports = log.lines();
  return outcome;
}

std::vector<std::string> unreadable(const std::vector<std::string>& reports) {
  std::vector<std::string> found;
  for (const std::string& report : reports) {
    if (report.find("cannot read") != std::string::npos) found.push_back(report);
  }
  return found;
}

// `written` without the files the queue counted as deleted: those whose
// first line it did not read.
std::vector<std::string> withoutMissed(const std::vector<std::string>& written,
                                       const ReadOutcome& outcome) {
  std::vector<std::string> kept;
  std::uint64_t missed = 0;
  for (int file = 1; file <= kFiles; ++file) {
    const bool read = std::find(outcome.messages.begin(), outcome.messages.end(),
                                messageOf(file, 0)) != outcome.messages.end();
    if (!read) ++missed;
    for (int line = 0; line < kLinesPerFile && read; ++line) {
      const std::size_t at = static_cast<std::size_t>(file - 1) * kLinesPerFile + line;
      kept.push_back(written[at]);
    }
  }
  EXPECT_EQ(missed, outcome.unsentFilesDeleted) << "every file not read is counted as gone";
  return kept;
}

// Every file keeps moving between the directory and "previous" while queues
// read them all, several times over: each open and each listing can meet a
// file on its way.
TEST(FileQueueMoves, FilesMovingWhileReadAreFoundWhereTheyWentAndAnyMissedIsCounted) {
  constexpr int kRounds = 6;
  wstest::TempDirectory temp;
  const fs::path directory = fs::u8path(temp.path());
  const fs::path previous = directory / wsengine::kPreviousRunsFolder;
  fs::create_directories(previous);
  const std::vector<std::string> written = writeFiles(directory);

  std::atomic<bool> moving{true};
  std::thread mover([&] {
    const auto giveUp = std::chrono::steady_clock::now() + kReadAll * kRounds;
    for (bool intoPrevious = true; moving.load() && std::chrono::steady_clock::now() < giveUp;
         intoPrevious = !intoPrevious) {
      for (int file = 1; file <= kFiles && moving.load(); ++file) {
        std::error_code error;
        const fs::path from = (intoPrevious ? directory : previous) / fileName(file);
        const fs::path to = (intoPrevious ? previous : directory) / fileName(file);
        fs::rename(from, to, error);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  for (int round = 1; round <= kRounds; ++round) {
    const ReadOutcome outcome = readFromTheStart(temp.path(), written.size());
    EXPECT_THAT(unreadable(outcome.reports), IsEmpty()) << "round " << round;
    // Moving back and forth, a file can be missed by every listing of the
    // queue's looks (a writer only ever moves files one way): then it is
    // counted as gone, and every other record is read once, in order.
    EXPECT_THAT(outcome.messages, ElementsAreArray(withoutMissed(written, outcome)))
        << "round " << round;
  }
  moving.store(false);
  mover.join();
}

// An idle queue sleeps until the directory's watch tells it of a write or a
// new file: it does not wait for its next look (10 s away) to find lines
// written to the file it reads, nor the writer's next file.
TEST(FileQueueMoves, AnIdleQueueIsWokenByWhatTheWriterWritesNext) {
  wstest::TempDirectory temp;
  const fs::path directory = fs::u8path(temp.path());
  std::vector<std::string> written = appendLines(directory / fileName(1), 1, 0, 5);
  std::string why;
  ASSERT_TRUE(
      wsengine::writeForwardCursor(directory, {fileName(1), 0}, wsengine::kDefaultFileMode, why))
      << why;
  wstest::ReportLog log;
  wsengine::ForwardSettings settings;
  settings.queueDirectory = temp.path();
  wsengine::ForwardTally tally(settings, log.path());
  FileQueue queue(settings, tally, log.path());
  queue.prepare();
  std::vector<std::string> read;
  // Each wait ends with records, or at the "resolution" due 5 s on, which
  // only a queue that was not woken reaches.
  int notWoken = 0;
  const auto readUntil = [&](std::size_t count) {
    for (int wait = 0; wait < 100 && read.size() < count && notWoken == 0; ++wait) {
      const auto resolveAt = FileQueue::Clock::now() + std::chrono::seconds(5);
      ASSERT_TRUE(queue.waitForWork(FileQueue::Clock::now(), resolveAt));
      if (FileQueue::Clock::now() >= resolveAt) ++notWoken;
      wsengine::MessageBatch batch = queue.take();
      while (!batch.empty()) {
        read.emplace_back(batch.front());
        batch.popFront();
      }
      queue.putBack(std::move(batch));
    }
  };
  readUntil(written.size());
  std::thread writer([&] {
    // Once the queue sleeps: more lines in its file, then the next file.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<std::string> more = appendLines(directory / fileName(1), 1, 5, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<std::string> next = appendLines(directory / fileName(2), 2, 0, 5);
    written.insert(written.end(), more.begin(), more.end());
    written.insert(written.end(), next.begin(), next.end());
  });
  readUntil(15);
  writer.join();
  (void)queue.close();
  EXPECT_EQ(notWoken, 0) << "a wait lasted until its deadline although lines were written";
  EXPECT_THAT(read, ElementsAreArray(written));
}

}  // namespace
