// The engine's file writer: a RecordSink that formats each record as one line
// (record_line.h) into a bounded in-memory queue, and a thread of its own that
// appends the queue to the current log file of its directory with large
// writes, rotating and keeping files as log_file_set.h says.
//
// accept() and acceptWaiting() are safe for concurrent use and never wait for
// the disk (acceptWaiting() waits for the writer's thread to make room); open(),
// close() and counters() are called by the engine's control thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wirescribe_exit_codes.h"
#include "records/directory_watch.h"
#include "records/log_file_writer.h"
#include "records/overflow_policy.h"
#include "records/own_record.h"
#include "records/record.h"
#include "records/utc_timestamp.h"
#include "report/report_path.h"
#include "sync/mutex.h"

namespace wsengine {

// What the file writer needs (directory, -keep, -files, rotation size, retry
// interval, -ml) and the writer's own queue and flush settings.
struct WriterConfig : LogFileWriterConfig {
  std::chrono::milliseconds flushInterval{200};  // longest a record waits in memory
  // Where the writer's own -ml records go (the core fans them out to every
  // sink, this writer included); called from the writer's thread, already
  // while open() runs and until close() returns, with no writer lock held.
  std::function<void(const Record&)> emitOwn;
  // Bound on the memory of lines waiting to be written; a record that finds it
  // full is dropped and counted (accept) or waits for room (acceptWaiting).
  std::size_t queueBytes = 64u << 20;
};

struct WriterCounters {
  std::uint64_t written = 0;              // records in the files
  std::uint64_t droppedWriteError = 0;    // lost to a write error (disk full, directory gone)
  std::uint64_t droppedQueueFull = 0;     // found the queue full
  std::uint64_t rotations = 0;            // files started, the one of each open() included
  std::uint64_t droppedClosed = 0;        // accepted while the writer was not open
  std::uint64_t droppedNoRoomAtStop = 0;  // waited for room (Block) until a stop gave up
  std::uint64_t compressed = 0;           // closed files compressed to NAME.log.gz
  std::uint64_t deletedOverBudget = 0;    // files deleted to keep the directory within its budget
  std::uint64_t deletedOverAge = 0;       // files deleted for their age
  std::uint64_t renamedByOthers = 0;      // current files renamed within the directory (logrotate)
};

class RecordWriter : public RecordSink {
 public:
  // accept(): a record that finds the queue full is dropped and counted in
  // droppedQueueFull; the lines already queued are kept.
  static constexpr OverflowPolicy kOverflowPolicy = OverflowPolicy::DiscardNew;
  // acceptWaiting(): the producer waits until the writer's thread has made room.
  static constexpr OverflowPolicy kWaitingOverflowPolicy = OverflowPolicy::Block;

  // REQUIRES: `report` outlives the writer.
  RecordWriter(WriterConfig config, const ReportPath& report);
  // Closes the writer (see close()).
  ~RecordWriter() override;

  // Creates the directory (with parents), takes its lock, moves the files of
  // earlier runs aside unless `keep`, starts a new file and the writer's
  // thread. Returns 0, or an engine exit code: EXIT_CODE_ANOTHER_INSTANCE_ALREADY_RUNNING
  // when another engine holds the directory, EXIT_CODE_FAILED_TO_CREATE_RECEIVE_THREAD
  // when the writer's thread cannot be started, EXIT_CODE_WIRESCRIBE_ALREADY_STARTED
  // when the writer is open already. A directory that cannot be created or written is no
  // failure of open(): it is a write error episode from the start (reported,
  // records dropped and counted, retried).
  int open() WS_EXCLUDES(mu_);

  // Takes one record: formats it into the queue. Never blocks on the disk,
  // never throws; drops and counts when the queue is full (kOverflowPolicy) or
  // the writer is not open.
  void accept(const Record& record) noexcept override WS_EXCLUDES(mu_);

  // Takes one record, waiting while the queue is full (kWaitingOverflowPolicy)
  // until the writer's thread has written enough to make room, or until
  // `wait` passes: then the record is dropped, counted in droppedNoRoomAtStop,
  // and false returned. False too (counted in droppedClosed) when the writer
  // is not open. The writer's thread never waits for a caller.
  bool acceptWaiting(const Record& record, const RoomWait& wait) noexcept override WS_EXCLUDES(mu_);

  // Takes `count` records as accept() takes each, under one lock.
  void acceptBatch(const Record* records, std::size_t count) noexcept override WS_EXCLUDES(mu_);

  // Returns once every record accepted before the call is in the file (or
  // counted as dropped), the thread has ended, the file is closed and the
  // lock released. Idempotent.
  void close() WS_EXCLUDES(mu_);

  WriterCounters counters() const;

 private:
  struct Chunk {
    std::vector<char> data;
    std::size_t used = 0;
    std::size_t records = 0;  // the lines in data[0, used)
  };

  void run() noexcept WS_EXCLUDES(mu_);
  enum class Taken { Yes, Full, Closed };
  // Formats the record into the queue when it has room; `wake` is set when the
  // writer's thread is to be woken once the lock is released.
  Taken take(const Record& record, std::size_t lineSize, bool& wake) WS_REQUIRES(mu_);
  // Counts a record take() refused.
  void countRefused(Taken taken);
  // Lines are waiting to be written, or the writer is to stop.
  bool pending() const WS_REQUIRES(mu_);
  void emit(const std::vector<Record>& records) noexcept;
  // The idle writer's LogFileWriter::checkLock() (at once when `changed`:
  // the directory changed), its own records handed on.
  void checkLockWhileIdle(bool changed) noexcept WS_EXCLUDES(mu_);
  // Makes watch_ for the directory (none when that fails).
  void watchDirectory() WS_EXCLUDES(mu_);
  // Waits, idle, until lines are pending or the lock is to be checked; true
  // for the latter, with `changed` set when the directory changed.
  bool waitWhileIdle(bool& changed) WS_REQUIRES(mu_);
  // Makes current_ a chunk with room for `lineSize`, queueing the one it
  // replaces; false when the queue's bound allows no other chunk.
  bool makeRoom(std::size_t lineSize) WS_REQUIRES(mu_);
  // Gives a written chunk back to the pool (a long line's chunk is freed).
  void recycle(std::unique_ptr<Chunk> chunk) WS_REQUIRES(mu_);

  const WriterConfig config_;
  const ReportPath& report_;
  const std::size_t chunkBytes_;
  const std::size_t maxChunks_;

  // Touched only by open(), close() and the writer's thread (never at once).
  std::unique_ptr<LogFileWriter> files_;
  // Tells the idle writer of changes in its directory, so that it need not
  // look on a timer; null or not watching(): it looks every lock check interval.
  std::unique_ptr<DirectoryWatch> watch_;
  std::thread thread_;
  // The chunks the thread is writing; open() gives it room for every chunk,
  // so the thread never allocates for it.
  std::vector<std::unique_ptr<Chunk>> batch_;

  // State below is protected by mu_.
  mutable Mutex mu_;
  CondVar wake_;
  CondVar room_;  // the writer's thread has given chunks back, or stopped accepting
  bool accepting_ WS_GUARDED_BY(mu_) = false;
  bool stopping_ WS_GUARDED_BY(mu_) = false;
  bool directoryChanged_ WS_GUARDED_BY(mu_) = false;  // told by watch_
  UtcTimestampFormatter timestamps_ WS_GUARDED_BY(mu_);
  std::unique_ptr<Chunk> current_ WS_GUARDED_BY(mu_);
  std::vector<std::unique_ptr<Chunk>> queued_ WS_GUARDED_BY(mu_);
  std::vector<std::unique_ptr<Chunk>> free_ WS_GUARDED_BY(mu_);
  std::size_t chunksInUse_ WS_GUARDED_BY(mu_) = 0;

  // Counters, read by counters() at any time.
  LogFileCounters fileCounters_;
  std::atomic<std::uint64_t> droppedQueueFull_{0};
  std::atomic<std::uint64_t> droppedClosed_{0};
  std::atomic<std::uint64_t> droppedNoRoomAtStop_{0};
};

}  // namespace wsengine
