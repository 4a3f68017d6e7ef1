#include "records/record_writer.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "records/log_file_set.h"
#include "records/record_line.h"
#include "thread/thread_name.h"

namespace wsengine {
namespace {

constexpr std::size_t kMinChunkBytes = 4096;
constexpr std::size_t kMaxChunkBytes = 1u << 20;
// The idle writer's lock check never runs more often than this.
constexpr std::chrono::milliseconds kShortestLockCheckTick{10};
// Chunks made at open(), so the first records after a start allocate nothing.
constexpr std::size_t kChunksMadeAtOpen = 4;
// Longest slice of a wait for room, after which the wait's limit is read again.
constexpr std::chrono::milliseconds kLongestRoomWait{10};

std::size_t chunkBytesFor(std::size_t queueBytes) {
  return std::clamp(queueBytes / 16, kMinChunkBytes, kMaxChunkBytes);
}

}  // namespace

RecordWriter::RecordWriter(WriterConfig config, const ReportPath& report)
    : config_(std::move(config)),
      report_(report),
      chunkBytes_(chunkBytesFor(config_.queueBytes)),
      maxChunks_(std::max<std::size_t>(2, config_.queueBytes / chunkBytes_)) {}

RecordWriter::~RecordWriter() {
  close();
  // Before mu_ goes: the watch's thread takes it.
  watch_.reset();
}

int RecordWriter::open() {
  if (thread_.joinable()) return EXIT_CODE_WIRESCRIBE_ALREADY_STARTED;
  const LogFileWriterConfig& fileConfig = config_;
  files_ = std::make_unique<LogFileWriter>(fileConfig, report_, fileCounters_);
  if (!files_->open()) {
    files_.reset();
    return EXIT_CODE_ANOTHER_INSTANCE_ALREADY_RUNNING;
  }
  {
    const MutexLock lock(mu_);
    // With room for every chunk there can be, queueing and recycling never allocate.
    queued_.reserve(maxChunks_ + 1);
    free_.reserve(maxChunks_ + 1);
    batch_.reserve(maxChunks_ + 1);
    while (free_.size() + chunksInUse_ < std::min(maxChunks_, kChunksMadeAtOpen)) {
      auto chunk = std::make_unique<Chunk>();
      chunk->data.resize(chunkBytes_);
      free_.push_back(std::move(chunk));
    }
    accepting_ = true;
    stopping_ = false;
  }
  watchDirectory();
  try {
    thread_ = std::thread(&RecordWriter::run, this);
  } catch (const std::system_error& e) {
    {
      const MutexLock lock(mu_);
      accepting_ = false;
    }
    watch_.reset();
    files_->close();
    report_.report(Severity::Error,
                   std::string("cannot start the log writer's thread: ") + e.what());
    return EXIT_CODE_FAILED_TO_CREATE_RECEIVE_THREAD;
  }
  return EXIT_CODE_OK;
}

RecordWriter::Taken RecordWriter::take(const Record& record, std::size_t lineSize, bool& wake) {
  if (!accepting_) return Taken::Closed;
  if (!current_ || current_->data.size() - current_->used < lineSize) {
    if (!makeRoom(lineSize)) return Taken::Full;
    wake = !queued_.empty();
  }
  // The writer sleeps while there is nothing to write: the first record wakes it.
  wake = wake || (queued_.empty() && current_->used == 0);
  current_->used += formatRecordLine(record, timestamps_, current_->data.data() + current_->used);
  ++current_->records;
  return Taken::Yes;
}

void RecordWriter::countRefused(Taken taken) {
  if (taken == Taken::Closed) {
    droppedClosed_.fetch_add(1, std::memory_order_relaxed);
  } else if (taken == Taken::Full) {
    static_assert(kOverflowPolicy == OverflowPolicy::DiscardNew);
    droppedQueueFull_.fetch_add(1, std::memory_order_relaxed);
  }
}

void RecordWriter::accept(const Record& record) noexcept {
  const std::size_t lineSize = maxRecordLineSize(record);
  bool wake = false;
  try {
    const MutexLock lock(mu_);
    const Taken taken = take(record, lineSize, wake);
    if (taken != Taken::Yes) {
      countRefused(taken);
      return;
    }
  } catch (...) {
    droppedQueueFull_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (wake) wake_.notifyOne();
}

void RecordWriter::acceptBatch(const Record* records, std::size_t count) noexcept {
  bool wake = false;
  std::size_t done = 0;
  try {
    const MutexLock lock(mu_);
    for (; done < count; ++done) {
      const Record& record = records[done];
      const Taken taken = take(record, maxRecordLineSize(record), wake);
      if (taken != Taken::Yes) countRefused(taken);
    }
  } catch (...) {
    // The record that met the failure and those after it.
    droppedQueueFull_.fetch_add(count - done, std::memory_order_relaxed);
  }
  if (wake) wake_.notifyOne();
}

bool RecordWriter::acceptWaiting(const Record& record, const RoomWait& wait) noexcept {
  static_assert(kWaitingOverflowPolicy == OverflowPolicy::Block);
  const std::size_t lineSize = maxRecordLineSize(record);
  bool wake = false;
  try {
    const MutexLock lock(mu_);
    for (;;) {
      const Taken taken = take(record, lineSize, wake);
      if (taken == Taken::Yes) break;
      if (taken == Taken::Closed) {
        droppedClosed_.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      const auto now = std::chrono::steady_clock::now();
      if (wait.passed(now)) {
        droppedNoRoomAtStop_.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      // Every chunk is queued or being written: the thread is busy or about
      // to be, and gives chunks back when it has written them. The wait is
      // cut into slices so that a limit brought closer is seen.
      wait.noteHeldBack();
      wake_.notifyOne();
      room_.waitFor(
          mu_, std::min<std::chrono::steady_clock::duration>(wait.until() - now, kLongestRoomWait));
    }
  } catch (...) {
    droppedQueueFull_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (wake) wake_.notifyOne();
  return true;
}

bool RecordWriter::makeRoom(std::size_t lineSize) {
  std::unique_ptr<Chunk> next;
  const bool oversize = lineSize > chunkBytes_;
  if (!oversize && !free_.empty()) {
    next = std::move(free_.back());
    free_.pop_back();
  } else if (chunksInUse_ + free_.size() < maxChunks_ || (oversize && !free_.empty())) {
    // At the bound, a pooled chunk's memory goes to the long line.
    if (chunksInUse_ + free_.size() >= maxChunks_) free_.pop_back();
    next = std::make_unique<Chunk>();
    next->data.resize(std::max(lineSize, chunkBytes_));
  } else {
    return false;
  }
  ++chunksInUse_;
  if (current_ && current_->used > 0) {
    queued_.push_back(std::move(current_));
  } else if (current_) {
    recycle(std::move(current_));
  }
  current_ = std::move(next);
  return true;
}

void RecordWriter::recycle(std::unique_ptr<Chunk> chunk) {
  --chunksInUse_;
  if (chunk->data.size() != chunkBytes_) return;  // a long line's chunk is freed
  chunk->used = 0;
  chunk->records = 0;
  free_.push_back(std::move(chunk));
}

void RecordWriter::close() {
  if (!thread_.joinable()) return;
  {
    const MutexLock lock(mu_);
    stopping_ = true;
  }
  wake_.notifyOne();
  thread_.join();
  watch_.reset();
  files_->close();
  const MutexLock lock(mu_);
  stopping_ = false;
  // A stopped writer holds no queue memory; open() makes it again.
  free_.clear();
  free_.shrink_to_fit();
}

WriterCounters RecordWriter::counters() const {
  WriterCounters c;
  c.written = fileCounters_.written.load(std::memory_order_relaxed);
  c.droppedWriteError = fileCounters_.dropped.load(std::memory_order_relaxed);
  c.droppedQueueFull = droppedQueueFull_.load(std::memory_order_relaxed);
  c.rotations = fileCounters_.rotations.load(std::memory_order_relaxed);
  c.droppedClosed = droppedClosed_.load(std::memory_order_relaxed);
  c.droppedNoRoomAtStop = droppedNoRoomAtStop_.load(std::memory_order_relaxed);
  c.compressed = fileCounters_.compressed.load(std::memory_order_relaxed);
  c.deletedOverBudget = fileCounters_.deletedOverBudget.load(std::memory_order_relaxed);
  c.deletedOverAge = fileCounters_.deletedOverAge.load(std::memory_order_relaxed);
  c.renamedByOthers = fileCounters_.renamedByOthers.load(std::memory_order_relaxed);
  return c;
}

void RecordWriter::emit(const std::vector<Record>& records) noexcept {
  if (!config_.emitOwn) return;
  for (const Record& record : records) {
    try {
      config_.emitOwn(record);
    } catch (...) {
      // An own record that cannot be handed on is lost; the report path has said the same.
    }
  }
}

void RecordWriter::watchDirectory() {
  watch_.reset();
  try {
    watch_ = std::make_unique<DirectoryWatch>(config_.directory, DirectoryWatch::Changes::Entries,
                                              [this] {
                                                {
                                                  const MutexLock lock(mu_);
                                                  directoryChanged_ = true;
                                                }
                                                wake_.notifyOne();
                                              });
  } catch (const std::bad_alloc&) {
    // No watch: the idle writer looks on its timer.
  }
}

bool RecordWriter::waitWhileIdle(bool& changed) {
  changed = false;
  // A directory made anew (after it was removed) is watched again, and
  // looked at once for what changed while it was not.
  if (watch_ && !watch_->watching() && watch_->rewatch()) directoryChanged_ = true;
  const bool watched = watch_ && watch_->watching();
  // Watched, the idle writer sleeps until the directory changes, or, with an
  // age limit, until retention is due (the budget and the file count change
  // only with writes, which retain as they go); otherwise it looks once per
  // lock check interval.
  const bool retentionTimed = config_.maxAge.count() > 0;
  const auto tick = watched ? config_.retentionInterval
                            : std::max(config_.lockCheckInterval, kShortestLockCheckTick);
  while (!pending()) {
    if (directoryChanged_) {
      directoryChanged_ = false;
      changed = true;
      return true;
    }
    if (watched && !retentionTimed) {
      wake_.wait(mu_);
    } else if (!wake_.waitFor(mu_, tick)) {
      return !pending();
    }
  }
  return false;
}

void RecordWriter::checkLockWhileIdle(bool changed) noexcept {
  try {
    if (changed) {
      files_->checkLockNow();
    } else {
      files_->checkLock();
    }
    emit(files_->takeOwnRecords());
  } catch (...) {
    // Out of memory while checking: the next check, or the next write, tries again.
  }
}

void RecordWriter::run() noexcept {
  nameThisThread("ws-writer");
  std::vector<std::unique_ptr<Chunk>>& batch = batch_;
  try {
    emit(files_->takeOwnRecords());
  } catch (...) {
    // Out of memory while handing on own records: they are lost, records are not.
  }
  bool finalRetry = false;
  // Every line waiting now arrived after the last batch was taken.
  auto lastTaken = std::chrono::steady_clock::now();
  mu_.lock();
  for (;;) {
    auto oldest = lastTaken;
    if (!pending()) {
      // Idle, the writer still sees its directory's lock held (waitWhileIdle
      // says when).
      bool changed = false;
      while (waitWhileIdle(changed)) {
        mu_.unlock();
        checkLockWhileIdle(changed);
        mu_.lock();
      }
      oldest = std::chrono::steady_clock::now();
    }
    if (!stopping_ && queued_.empty()) {
      // Let lines gather for up to one flush interval after the oldest came,
      // unless a chunk fills first.
      const auto gatherUntil = oldest + config_.flushInterval;
      while (!stopping_ && queued_.empty()) {
        if (!wake_.waitUntil(mu_, gatherUntil)) break;
      }
    }
    if (stopping_ && !finalRetry) {
      // Before a stop drops anything to a write error, one more try.
      files_->retryNow();
      finalRetry = true;
    }
    lastTaken = std::chrono::steady_clock::now();
    batch.swap(queued_);
    if (current_ && current_->used > 0) {
      batch.push_back(std::move(current_));
    }
    if (batch.empty()) {
      // Stopping with nothing left: from here on records are refused and counted.
      accepting_ = false;
      room_.notifyAll();
      break;
    }
    // The disk is written without the lock, so that accept() never waits for it.
    mu_.unlock();
    for (const std::unique_ptr<Chunk>& chunk : batch) {
      try {
        files_->write(chunk->data.data(), chunk->used, chunk->records);
      } catch (...) {
        files_->drop(chunk->records);
      }
    }
    try {
      emit(files_->takeOwnRecords());
    } catch (...) {
      // Out of memory while handing on own records: they are lost, records are not.
    }
    mu_.lock();
    for (std::unique_ptr<Chunk>& chunk : batch) recycle(std::move(chunk));
    batch.clear();
    room_.notifyAll();
  }
  mu_.unlock();
}

bool RecordWriter::pending() const {
  return stopping_ || !queued_.empty() || (current_ && current_->used > 0);
}

}  // namespace wsengine
