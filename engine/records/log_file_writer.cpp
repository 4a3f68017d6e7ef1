#include "records/log_file_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "records/own_record.h"
#include "records/utc_timestamp.h"

namespace wsengine {
namespace {

std::size_t countLines(const char* data, std::size_t size) {
  return static_cast<std::size_t>(std::count(data, data + size, '\n'));
}

// The bytes of the whole lines within the first `limit` bytes of `data`.
std::size_t wholeLinesWithin(const char* data, std::size_t limit) {
  for (std::size_t i = limit; i > 0; --i) {
    if (data[i - 1] == '\n') return i;
  }
  return 0;
}

// The bytes of the first line of `data`, its LF included.
std::size_t firstLine(const char* data, std::size_t size) {
  const void* end = std::memchr(data, '\n', size);
  return end == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(end) - data) + 1;
}

// Why the writer stops writing while another engine has taken its directory's lock.
constexpr const char* kHeldByOtherNow = "another engine holds the directory now";

// The process id a lock file names, or "" when it names none.
std::string lockHolder(const std::filesystem::path& lockFile) {
  std::ifstream in(lockFile);
  std::string pid;
  if (!std::getline(in, pid) || pid.empty() || pid.size() > 20 ||
      pid.find_first_not_of("0123456789") != std::string::npos) {
    return "";
  }
  return pid;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace

LogFileWriter::LogFileWriter(LogFileWriterConfig config, const ReportPath& report,
                             LogFileCounters& counters)
    : config_(std::move(config)),
      report_(report),
      files_(config_.directory,
             RetentionLimits{config_.maxFiles.value_or(kDefaultMaxFiles), config_.directoryBudget,
                             config_.maxAge},
             config_.fileMode),
      compressor_(files_, config_.fileMode, report, counters.compressed),
      counters_(counters) {}

LogFileWriter::~LogFileWriter() { close(); }

bool LogFileWriter::open() {
  std::error_code ec;
  if (!createDirectories(config_.directory, ec)) {
    beginEpisode("cannot create the directory: " + ec.message());
    return true;
  }
  std::string error;
  switch (lock_.acquire(config_.directory, config_.fileMode, error)) {
    case DirectoryLock::Result::HeldByOther: {
      const std::string holder = lockHolder(config_.directory / DirectoryLock::kFileName);
      report_.report(Severity::Error, "another engine" +
                                          (holder.empty() ? "" : " (process " + holder + ")") +
                                          " holds the log directory " + config_.directory.string() +
                                          " (its lock file " + DirectoryLock::kFileName + ")");
      return false;
    }
    case DirectoryLock::Result::Failed:
      beginEpisode(std::string("cannot lock the directory: ") + error);
      return true;
    case DirectoryLock::Result::Locked:
      break;
  }
  deletedOverBudgetAtOpen_ = counters_.deletedOverBudget.load();
  deletedOverAgeAtOpen_ = counters_.deletedOverAge.load();
  // What a compression cut short by the end of a process left.
  files_.removePartials();
  if (config_.compress) compressor_.start();
  if (!config_.keep) {
    std::string problem;
    const std::size_t moved = files_.moveEarlierRunsAside(problem);
    if (moved > 0) {
      report_.report(Severity::Info, "moved " + std::to_string(moved) +
                                         " log files of earlier runs to " +
                                         (config_.directory / kPreviousRunsFolder).string());
    }
    if (!problem.empty()) report_.report(Severity::Warning, problem);
  }
  std::string reason;
  std::vector<std::string> deleted;
  if (!startFile(reason, deleted)) beginEpisode(reason);
  return true;
}

void LogFileWriter::write(const char* data, std::size_t size, std::size_t lines) {
  checkLock();
  bool rewritten = false;
  while (size > 0) {
    if (!ready()) {
      drop(lines);
      return;
    }
    const std::uint64_t room = config_.fileSizeLimit > size_ ? config_.fileSizeLimit - size_ : 0;
    std::size_t piece = size;
    if (size > room) {
      piece = wholeLinesWithin(data, static_cast<std::size_t>(room));
      if (piece == 0) {
        if (size_ > 0) {
          rotate();
          continue;
        }
        // A line longer than the limit has a file of its own.
        piece = firstLine(data, size);
      }
    }
    // Lines are counted only in a piece cut short by the file's size limit.
    const std::size_t pieceLines = piece == size ? lines : countLines(data, piece);
    const Outcome outcome = writePiece(data, piece, pieceLines);
    if (outcome == Outcome::Vanished && !rewritten) {
      // What went to the removed file is gone with it: write it again once.
      rewritten = true;
      continue;
    }
    if (outcome == Outcome::Vanished) drop(pieceLines);
    data += piece;
    size -= piece;
    lines -= pieceLines;
  }
}

void LogFileWriter::close() {
  compressor_.stop();
  if (overBudget_.end()) {
    report_.report(Severity::Info,
                   std::to_string(counters_.deletedOverBudget.load() - deletedOverBudgetAtOpen_) +
                       " log files were deleted in this run to keep " + config_.directory.string() +
                       " within its budget of " + std::to_string(config_.directoryBudget) +
                       " bytes");
  }
  if (overAge_.end()) {
    report_.report(Severity::Info,
                   std::to_string(counters_.deletedOverAge.load() - deletedOverAgeAtOpen_) +
                       " log files were deleted in this run for being older than " +
                       std::to_string(config_.maxAge.count()) + " s");
  }
  if (episode_.active()) {
    const WriteErrorFacts& facts = episode_.facts();
    report_.report(Severity::Warning,
                   "log writer stopped while unable to write (" + facts.reason + "); " +
                       std::to_string(counters_.dropped.load() - facts.droppedBefore) +
                       " records dropped");
    episode_.end();
  }
  file_.close();
  lock_.release();
}

std::vector<Record> LogFileWriter::takeOwnRecords() {
  std::vector<Record> records;
  records.swap(ownRecords_);
  return records;
}

void LogFileWriter::drop(std::size_t lines) {
  counters_.dropped.fetch_add(lines, std::memory_order_relaxed);
}

bool LogFileWriter::ready() {
  const auto now = std::chrono::steady_clock::now();
  if (episode_.active() && now < nextRetry_) return false;
  if (file_.isOpen()) return true;
  std::string reason;
  std::vector<std::string> deleted;
  if (prepareDirectory(reason) && startFile(reason, deleted)) return true;
  beginEpisode(reason);
  nextRetry_ = now + config_.retryInterval;
  return false;
}

bool LogFileWriter::prepareDirectory(std::string& reason) {
  std::error_code ec;
  if (!createDirectories(config_.directory, ec)) {
    reason = "cannot create the directory: " + ec.message();
    return false;
  }
  if (lock_.stillHeld()) return true;
  std::string error;
  switch (lock_.acquire(config_.directory, config_.fileMode, error)) {
    case DirectoryLock::Result::Locked:
      return true;
    case DirectoryLock::Result::HeldByOther:
      reason = kHeldByOtherNow;
      return false;
    case DirectoryLock::Result::Failed:
      break;
  }
  reason = "cannot lock the directory: " + error;
  return false;
}

void LogFileWriter::checkLock() {
  const auto now = std::chrono::steady_clock::now();
  if (now >= nextLockCheck_) verifyLock(now);
  retainIfDue(now);
}

void LogFileWriter::checkLockNow() {
  const auto now = std::chrono::steady_clock::now();
  (void)verifyLock(now);
  retainIfDue(now);
}

void LogFileWriter::retainIfDue(std::chrono::steady_clock::time_point now) {
  if (now < nextRetention_ || !file_.isOpen()) return;
  nextRetention_ = now + config_.retentionInterval;
  std::vector<std::string> deleted;
  noteRetention(files_.retain(path_), deleted);
}

bool LogFileWriter::verifyLock(std::chrono::steady_clock::time_point now) {
  nextLockCheck_ = now + config_.lockCheckInterval;
  // Without a file, ready() takes the lock before it starts one; with the
  // file gone as well (the directory removed), the write notices that and
  // makes both again.
  if (!file_.isOpen() || lock_.stillHeld() || !file_.stillAt(path_)) return true;
  std::string error;
  std::string reason;
  switch (lock_.acquire(config_.directory, config_.fileMode, error)) {
    case DirectoryLock::Result::Locked:
      report_.report(Severity::Warning,
                     "the lock file " + (config_.directory / DirectoryLock::kFileName).string() +
                         " was removed or replaced; the lock is taken again");
      return true;
    case DirectoryLock::Result::HeldByOther:
      reason = kHeldByOtherNow;
      break;
    case DirectoryLock::Result::Failed:
      reason = "cannot lock the directory: " + error;
      break;
  }
  file_.close();
  beginEpisode(reason);
  nextRetry_ = now + config_.retryInterval;
  return false;
}

bool LogFileWriter::startFile(std::string& reason, std::vector<std::string>& deleted) {
  std::string error;
  RetentionResult retained;
  if (!files_.startNext(file_, path_, error, retained)) {
    reason = "cannot create a log file: " + error;
    return false;
  }
  size_ = 0;
  counters_.rotations.fetch_add(1, std::memory_order_relaxed);
  nextRetention_ = std::chrono::steady_clock::now() + config_.retentionInterval;
  noteRetention(retained, deleted);
  if (config_.compress) {
    if (const std::optional<LogFileName> name = parseLogFileName(path_.filename().u8string())) {
      compressor_.compressBefore(*name);
    }
  }
  return true;
}

void LogFileWriter::noteRetention(const RetentionResult& retained,
                                  std::vector<std::string>& deleted) {
  if (!retained.problem.empty()) report_.report(Severity::Warning, retained.problem);
  deleted.insert(deleted.end(), retained.overAge.begin(), retained.overAge.end());
  deleted.insert(deleted.end(), retained.overCount.begin(), retained.overCount.end());
  deleted.insert(deleted.end(), retained.overBudget.begin(), retained.overBudget.end());
  if (!retained.overBudget.empty()) {
    counters_.deletedOverBudget.fetch_add(retained.overBudget.size(), std::memory_order_relaxed);
    if (overBudget_.begin()) {
      report_.report(Severity::Warning,
                     "the log files in " + config_.directory.string() +
                         " reached their budget of " + std::to_string(config_.directoryBudget) +
                         " bytes: the oldest are deleted to stay within it, first " +
                         joined(retained.overBudget));
    }
  }
  if (!retained.overAge.empty()) {
    counters_.deletedOverAge.fetch_add(retained.overAge.size(), std::memory_order_relaxed);
    if (overAge_.begin()) {
      report_.report(Severity::Info, "log files older than " +
                                         std::to_string(config_.maxAge.count()) +
                                         " s are deleted, first " + joined(retained.overAge));
    }
  }
}

void LogFileWriter::leaveRenamed(const std::string& renamed) {
  counters_.renamedByOthers.fetch_add(1, std::memory_order_relaxed);
  const std::string previous = path_.filename().string();
  report_.report(Severity::Warning,
                 previous + " was renamed to " + renamed + " while it was written" +
                     "; its records are kept there, and the writer goes on in a new file. Do " +
                     "not point logrotate at " + config_.directory.string() +
                     ": the engine rotates, compresses and deletes its files itself");
  std::vector<std::string> deleted;
  if (!switchFile(deleted)) return;
  std::string text =
      "rotated from " + previous + ", renamed to " + renamed + ", to " + path_.filename().string();
  if (!deleted.empty()) text += "; deleted " + joined(deleted);
  own("rotate", text);
}

bool LogFileWriter::switchFile(std::vector<std::string>& deleted) {
  file_.close();
  std::string reason;
  if (startFile(reason, deleted)) return true;
  beginEpisode(reason);
  nextRetry_ = std::chrono::steady_clock::now() + config_.retryInterval;
  return false;
}

void LogFileWriter::rotate() {
  const std::string previous = path_.filename().string();
  const std::uint64_t previousSize = size_;
  if (!verifyLock(std::chrono::steady_clock::now())) return;
  std::vector<std::string> deleted;
  if (!switchFile(deleted)) return;
  std::string text = "rotated from " + previous + " at " + std::to_string(previousSize) +
                     " bytes to " + path_.filename().string();
  if (!deleted.empty()) text += "; deleted " + joined(deleted);
  own("rotate", text);
}

LogFileWriter::Outcome LogFileWriter::writePiece(const char* data, std::size_t size,
                                                 std::size_t lines) {
  std::string error;
  const std::size_t done = file_.write(data, size, error);
  if (done == size) {
    if (!file_.stillAt(path_)) {
      const std::string renamed = file_.nameIn(config_.directory);
      if (!renamed.empty()) {
        // What was written is in the renamed file.
        size_ += size;
        counters_.written.fetch_add(lines, std::memory_order_relaxed);
        if (episode_.active()) endEpisode();
        leaveRenamed(renamed);
        return Outcome::Written;
      }
      file_.close();
      beginEpisode(path_.filename().string() + " or its directory was removed");
      nextRetry_ = std::chrono::steady_clock::now();
      return Outcome::Vanished;
    }
    size_ += size;
    counters_.written.fetch_add(lines, std::memory_order_relaxed);
    if (episode_.active()) endEpisode();
    return Outcome::Written;
  }
  // Keep the whole lines that reached the file and cut off a partial one, so
  // the file holds whole records only.
  const std::size_t kept = wholeLinesWithin(data, done);
  if (kept < done && !file_.truncate(size_ + kept)) {
    // The partial line stays; nothing is appended after it.
    file_.close();
  }
  size_ += kept;
  const std::size_t keptLines = countLines(data, kept);
  counters_.written.fetch_add(keptLines, std::memory_order_relaxed);
  // The episode takes its count before this write's records are dropped, so
  // that its report counts them.
  beginEpisode(error.empty() ? std::string("write failed") : error);
  drop(lines - keptLines);
  nextRetry_ = std::chrono::steady_clock::now() + config_.retryInterval;
  return Outcome::Failed;
}

void LogFileWriter::beginEpisode(const std::string& reason) {
  if (!episode_.begin({reason, std::chrono::system_clock::now(), counters_.dropped.load()})) return;
  const std::string text = "cannot write log records to " + config_.directory.string() + ": " +
                           reason + "; dropping records, trying again every " +
                           std::to_string(config_.retryInterval.count()) + " ms";
  report_.report(Severity::Error, text);
  own("error", text);
}

void LogFileWriter::endEpisode() {
  UtcTimestampFormatter timestamps;
  const WriteErrorFacts& facts = episode_.facts();
  const std::string text =
      "writing log records again, to " + path_.filename().string() + ", after: " + facts.reason +
      " (since " + timestamps.format(facts.began) + "); " +
      std::to_string(counters_.dropped.load() - facts.droppedBefore) + " records dropped";
  episode_.end();
  report_.report(Severity::Info, text);
  own("recover", text);
}

void LogFileWriter::own(std::string_view msgid, std::string_view text) {
  if (config_.managementRecords) ownRecords_.push_back(makeOwnRecord(msgid, text));
}

}  // namespace wsengine
