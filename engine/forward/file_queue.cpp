#include "forward/file_queue.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "forward/message_cut.h"
#include "records/record_line.h"

namespace wsengine {

namespace {

constexpr std::size_t kReadPiece = std::size_t{64} * 1024;
// How often, and how far apart, a file is looked for before it counts as
// gone: one being moved into the folder of earlier runs (the writer's start)
// or being compressed can be missed by one listing, or be gone from where it
// was listed when it is opened.
constexpr int kMovedFileLooks = 4;
constexpr std::chrono::milliseconds kMovedFileLookPause{50};

std::string cursorText(const ForwardCursor& cursor) {
  return "\"" + cursor.file + "\" at " + std::to_string(cursor.offset);
}

}  // namespace

FileQueue::FileQueue(const ForwardSettings& settings, ForwardTally& tally, const ReportPath& report)
    : settings_(settings),
      directory_(std::filesystem::u8path(settings.queueDirectory)),
      tally_(tally),
      report_(report),
      // Bounds above the read-ahead's, so that nothing is ever dropped here.
      readAhead_(kReadAheadRecords * 2, kReadAheadBytes * 2 + (std::size_t{1} << 20)) {}

std::vector<FileQueue::Source> FileQueue::listSources() const {
  std::vector<LogFile> files = listLogFiles(directory_);
  for (LogFile& file : listLogFiles(directory_ / kPreviousRunsFolder)) {
    files.push_back(std::move(file));
  }
  std::stable_sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    if (a.name == b.name) return !a.compressed && b.compressed;
    return a.name < b.name;
  });
  std::vector<Source> sources;
  for (LogFile& file : files) {
    if (sources.empty() || !(sources.back().name == file.name)) {
      sources.push_back(Source{file.name, formatLogFileName(file.name), {}});
    }
    sources.back().copies.push_back(std::move(file));
  }
  return sources;
}

std::optional<FileQueue::Source> FileQueue::findSource(const LogFileName& name) const {
  for (Source& source : listSources()) {
    if (source.name == name) return std::move(source);
  }
  return std::nullopt;
}

bool FileQueue::openCopy(const Source& source, std::string& error) {
  for (const LogFile& copy : source.copies) {
    if (reader_.open(copy.path, copy.compressed, error)) return true;
  }
  return false;
}

bool FileQueue::openAt(const Source& listed, std::uint64_t offset) {
  std::optional<Source> found = listed;
  std::string error;
  bool opened = openCopy(*found, error);
  // Where the file went since it was listed, if it moved.
  for (int look = 1; !opened && look < kMovedFileLooks; ++look) {
    if (look > 1) std::this_thread::sleep_for(kMovedFileLookPause);
    found = findSource(listed.name);
    if (found) opened = openCopy(*found, error);
  }
  if (!opened) {
    // A file that is no longer listed was deleted: the caller counts it
    // from the gap it leaves; one still there cannot be read.
    if (found && readFailing_.begin()) {
      report_.report(Severity::Warning, "forwarding: cannot read the log file \"" +
                                            listed.plainName + "\" (" + error + "); trying again");
    }
    return false;
  }
  const Source& source = *found;
  current_ = source;
  names_.push_back(source.plainName);
  currentFile_ = firstName_ + names_.size() - 1;
  lastSeen_ = source.name;
  partial_.clear();
  skipToNextLine_ = false;
  caughtUp_ = false;
  readOffset_ = 0;
  if (offset == 0) return true;
  const long long skipped = reader_.skip(offset - 1, error);
  char before = '\n';
  const long long got = skipped < 0 ? -1 : reader_.read(&before, 1, error);
  if (skipped < 0 || got < 0) {
    report_.report(Severity::Warning, "forwarding: cannot read the log file \"" + source.plainName +
                                          "\" up to the cursor (" + error +
                                          "); going on at the next file");
    forget();
    return false;
  }
  readOffset_ = static_cast<std::uint64_t>(skipped + got);
  if (readOffset_ < offset) {
    report_.report(Severity::Warning,
                   "forwarding: the cursor " + cursorText({source.plainName, offset}) +
                       " is past the end of its file (" + std::to_string(readOffset_) +
                       " bytes); going on at the next file");
    forget();
    return false;
  }
  if (before != '\n') {
    report_.report(Severity::Warning, "forwarding: the cursor " +
                                          cursorText({source.plainName, offset}) +
                                          " is within a line; going on at the next line");
    skipToNextLine_ = true;
  }
  return true;
}

void FileQueue::forget() {
  reader_.close();
  current_.reset();
  names_.pop_back();
}

void FileQueue::countDeletedUnsent(std::uint64_t files, const std::string& before) {
  if (files == 0) return;
  tally_.unsentFilesDeleted.fetch_add(files);
  if (reportedDeleted_) return;
  reportedDeleted_ = true;
  report_.report(Severity::Warning,
                 "forwarding: " + std::to_string(files) + " log file(s) after \"" + before +
                     "\" were deleted (retention, or by hand) before every record in them was "
                     "sent; their records are not forwarded (counted as unsentFilesDeleted, "
                     "reported once)");
}

bool FileQueue::openNextAfter(const LogFileName& after, bool afterMissing) {
  for (int look = 1;; ++look) {
    const std::vector<Source> sources = listSources();
    const auto next = std::find_if(sources.begin(), sources.end(),
                                   [&](const Source& s) { return after < s.name; });
    if (next == sources.end()) return false;
    // Sequence numbers grow by one with each file: the ones skipped are gone,
    // unless the listing missed one on its move; it is listed again first.
    std::uint64_t missing =
        next->name.sequence > after.sequence + 1 ? next->name.sequence - after.sequence - 1 : 0;
    if (missing != 0 && look < kMovedFileLooks) {
      std::this_thread::sleep_for(kMovedFileLookPause);
      continue;
    }
    if (afterMissing) ++missing;
    if (!openAt(*next, 0)) return false;
    countDeletedUnsent(missing, formatLogFileName(after));
    return true;
  }
}

void FileQueue::prepare() {
  std::string problem;
  const std::optional<ForwardCursor> cursor = readForwardCursor(directory_, problem);
  if (!problem.empty()) {
    report_.report(Severity::Warning, "forwarding: the cursor file \"" +
                                          (directory_ / kForwardCursorName).string() +
                                          "\" cannot be used (" + problem +
                                          "); forwarding begins at the end of the newest file");
  }
  std::vector<Source> sources = listSources();
  if (cursor) {
    const std::optional<LogFileName> name = parseLogFileName(cursor->file);
    const auto byCursor = [&](const Source& s) { return s.plainName == cursor->file; };
    auto found = std::find_if(sources.begin(), sources.end(), byCursor);
    // Before going on past the cursor's file, which would skip its records,
    // a file missed by one listing on its move is looked for again.
    for (int look = 1;; ++look) {
      if (found != sources.end()) {
        (void)openAt(*found, cursor->offset);
        break;
      }
      if (look == kMovedFileLooks) break;
      std::this_thread::sleep_for(kMovedFileLookPause);
      sources = listSources();
      found = std::find_if(sources.begin(), sources.end(), byCursor);
    }
    if (current_) {
      // Opened at the cursor.
    } else if (found != sources.end()) {
      // Listed but not opened: deleted since, or unreadable.
      (void)openNextAfter(found->name, !findSource(found->name));
    } else {
      report_.report(Severity::Warning,
                     "forwarding: the cursor " + cursorText(*cursor) +
                         " names a file that is no longer there; going on at the oldest file "
                         "after it");
      lastSeen_ = name;
      if (!openNextAfter(*name, true)) current_.reset();
    }
    report_.report(Severity::Info, "forwarding from the log files, going on from " +
                                       cursorText(current_ ? consumed() : *cursor));
  } else if (!sources.empty()) {
    // No cursor: the records from now on, as the memory queue would have them.
    if (openAt(sources.back(), 0)) {
      // Read through without keeping the lines, so that a line the writer
      // is still writing stays partial_ and is read whole later.
      discarding_ = true;
      std::vector<char> piece(kReadPiece);
      std::string error;
      for (;;) {
        const long long got = reader_.read(piece.data(), piece.size(), error);
        if (got <= 0) break;
        takeLines(piece.data(), static_cast<std::size_t>(got));
      }
      discarding_ = false;
    }
    report_.report(Severity::Info, "forwarding from the log files, from the end of \"" +
                                       sources.back().plainName + "\" on");
  }
  saveCursor(true);
  try {
    watch_ = std::make_unique<DirectoryWatch>(directory_,
                                              DirectoryWatch::Changes::EntriesAndAppends, [this] {
                                                {
                                                  const MutexLock lock(mu_);
                                                  appended_ = true;
                                                }
                                                wake_.notifyAll();
                                              });
  } catch (const std::bad_alloc&) {
    // No watch: the sender looks for new lines every kPollInterval.
  }
}

bool FileQueue::beginStop(std::chrono::milliseconds drainTime) {
  {
    const MutexLock lock(mu_);
    if (drain_.stopping()) return false;
    drain_.begin(drainTime);
  }
  wake_.notifyAll();
  return true;
}

void FileQueue::addLine(std::string_view line) {
  if (discarding_) return;
  linesRead_.fetch_add(1, std::memory_order_relaxed);
  std::optional<RecordLine> record = parseRecordLine(line);
  if (!record) {
    if (!reportedBadLine_) {
      reportedBadLine_ = true;
      report_.report(Severity::Warning, "forwarding: a line of \"" + current_->plainName +
                                            "\" is not a record line and is not forwarded");
    }
    return;
  }
  std::string_view message = record->message;
  if (message.size() > settings_.maxMessage) {
    message = message.substr(0, characterBoundary(message, settings_.maxMessage));
    if (tally_.truncated.fetch_add(1, std::memory_order_relaxed) == 0) {
      report_.report(Severity::Warning,
                     "forwarding: a message of " + std::to_string(record->message.size()) +
                         " bytes is forwarded cut to " + std::to_string(message.size()) +
                         " (the forwarding size limit, WIRESCRIBE_FORWARD_MAX_MESSAGE); "
                         "every one cut is counted, and the files keep it whole");
    }
  }
  (void)readAhead_.push(message);
  marks_.push_back(Mark{currentFile_, readOffset_});
  readAheadCount_.fetch_add(1, std::memory_order_relaxed);
}

void FileQueue::takeLines(const char* data, std::size_t size) {
  std::string_view rest(data, size);
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) {
      partial_.append(rest);
      readOffset_ += rest.size();
      return;
    }
    readOffset_ += lf + 1;
    if (skipToNextLine_) {
      skipToNextLine_ = false;
      partial_.clear();
    } else if (partial_.empty()) {
      addLine(rest.substr(0, lf + 1));
    } else {
      partial_.append(rest.substr(0, lf + 1));
      addLine(partial_);
      partial_.clear();
    }
    rest.remove_prefix(lf + 1);
  }
}

void FileQueue::rewindPartial() {
  // A line still being written is read again from its start next time: a
  // writer that could not write all of it (a full disk) cuts it back and
  // writes the next lines in its place.
  if (partial_.empty() || skipToNextLine_) return;
  const std::uint64_t lineStart = readOffset_ - partial_.size();
  if (reader_.rewindTo(lineStart)) {
    readOffset_ = lineStart;
    partial_.clear();
  }
}

void FileQueue::readAhead() {
  if (!current_) {
    // No file yet, or the cursor's file and every later one gone: the oldest
    // file newer than the last one seen, or else the oldest there is.
    if (lastSeen_) {
      (void)openNextAfter(*lastSeen_, false);
    } else {
      const std::vector<Source> sources = listSources();
      if (!sources.empty()) (void)openAt(sources.front(), 0);
    }
    if (!current_) {
      caughtUp_ = true;
      return;
    }
  }
  std::vector<char> piece(kReadPiece);
  bool newerSeen = false;
  bool readSome = false;
  while (readAhead_.records() < kReadAheadRecords && readAhead_.bytes() < kReadAheadBytes) {
    std::string error;
    const long long got = reader_.read(piece.data(), piece.size(), error);
    if (got < 0) {
      if (readFailing_.begin()) {
        report_.report(Severity::Warning, "forwarding: cannot read the log file \"" +
                                              current_->plainName + "\" (" + error +
                                              "); going on at the next file once there is one");
      }
      // A damaged file cannot be read further: the next one, once there is one.
      newerSeen = true;
    } else if (got > 0) {
      if (readFailing_.end()) {
        report_.report(Severity::Info, "forwarding: the log files are read again");
      }
      takeLines(piece.data(), static_cast<std::size_t>(got));
      readSome = true;
      continue;
    }
    if (!newerSeen) {
      // At the end of what the file holds: once a newer file exists, the
      // writer has finished this one, so one more read takes what it wrote
      // before it moved on. The writer moves on right after a write, so the
      // directory is listed after each read that found lines, and otherwise
      // at most every kListInterval.
      const auto now = Clock::now();
      if (!readSome && now < nextList_) {
        rewindPartial();
        caughtUp_ = true;
        return;
      }
      nextList_ = now + kListInterval;
      const std::vector<Source> sources = listSources();
      newerSeen = std::any_of(sources.begin(), sources.end(),
                              [&](const Source& s) { return current_->name < s.name; });
      if (newerSeen && got == 0) continue;
    }
    if (!newerSeen) {
      rewindPartial();
      caughtUp_ = true;
      return;
    }
    if (!partial_.empty()) {
      report_.report(Severity::Warning, "forwarding: \"" + current_->plainName +
                                            "\" ends within a line, which is not forwarded");
      partial_.clear();
    }
    const LogFileName finished = current_->name;
    // Everything of the finished file consumed: the cursor is at its end
    // until a line of the next one is.
    if (marks_.empty()) consumed_ = ForwardCursor{current_->plainName, readOffset_};
    reader_.close();
    current_.reset();
    if (!openNextAfter(finished, false)) {
      lastSeen_ = finished;
      caughtUp_ = true;
      return;
    }
    newerSeen = false;
  }
  caughtUp_ = false;
}

bool FileQueue::waitForWork(Clock::time_point retryAt, Clock::time_point resolveAt) {
  for (;;) {
    // A directory made anew is watched again.
    if (watch_ && !watch_->watching()) (void)watch_->rewatch();
    const bool watched = watch_ && watch_->watching();
    {
      // Taken before reading: a write after this is told again.
      const MutexLock lock(mu_);
      if (appended_) {
        appended_ = false;
        // A new file may have come: the directory is listed at the next read.
        nextList_ = Clock::now();
      }
    }
    if (readAhead_.records() < kReadAheadRecords / 2) readAhead();
    saveCursor(false);
    const auto now = Clock::now();
    const bool stopping = drain_.stopping();
    const bool empty = readAhead_.empty();
    if (stopping && ((empty && !moreToRead()) || now >= drain_.deadline())) return false;
    const bool resolveDue = now >= resolveAt;
    if (now >= retryAt && (!empty || resolveDue)) return true;
    auto until = now < retryAt ? retryAt : resolveAt;
    if (empty) until = std::min(until, now + (watched ? kWatchedPollInterval : kPollInterval));
    if (saved_ && consumed() != *saved_) until = std::min(until, nextSave_);
    if (stopping) until = std::min(until, drain_.deadline());
    const MutexLock lock(mu_);
    if (drain_.stopping() != stopping || appended_) continue;
    (void)wake_.waitUntil(mu_, until);
  }
}

MessageBatch FileQueue::take() {
  MessageBatch batch = readAhead_.take();
  inFlight_ = batch.count();
  readAheadCount_.fetch_sub(inFlight_, std::memory_order_relaxed);
  tally_.inFlight.store(inFlight_);
  return batch;
}

void FileQueue::putBack(MessageBatch&& batch) {
  const std::size_t left = batch.count();
  std::size_t done = inFlight_ > left ? inFlight_ - left : 0;
  inFlight_ = 0;
  tally_.inFlight.store(0);
  for (; done != 0 && !marks_.empty(); --done) {
    const Mark mark = marks_.front();
    marks_.pop_front();
    consumed_ = ForwardCursor{names_[mark.file - firstName_], mark.end};
  }
  readAheadCount_.fetch_add(left, std::memory_order_relaxed);
  (void)readAhead_.putBack(std::move(batch));
  // Names no mark and no open file refer to any more.
  const std::uint64_t oldestInUse = marks_.empty() ? currentFile_ : marks_.front().file;
  while (firstName_ < oldestInUse && names_.size() > 1) {
    names_.pop_front();
    ++firstName_;
  }
  saveCursor(false);
}

ForwardCursor FileQueue::consumed() const {
  // With nothing read ahead or in flight, every line read was consumed: the
  // cursor is where reading goes on, at a line's start.
  if (marks_.empty() && current_) {
    return ForwardCursor{current_->plainName, readOffset_ - partial_.size()};
  }
  return consumed_;
}

void FileQueue::saveCursor(bool now) {
  const ForwardCursor cursor = consumed();
  if (cursor.file.empty() || (saved_ && *saved_ == cursor)) return;
  const auto at = Clock::now();
  // A change of file is made durable at once, so that retention deleting
  // the file before is never taken for a loss.
  const bool newFile = saved_ && saved_->file != cursor.file;
  if (!now && !newFile && at < nextSave_) return;
  std::string why;
  nextSave_ = at + settings_.cursorInterval;
  if (writeForwardCursor(directory_, cursor, kDefaultFileMode, why)) {
    saved_ = cursor;
    if (saveFailing_.end()) {
      report_.report(Severity::Info, "forwarding: the cursor file is written again");
    }
  } else if (saveFailing_.begin()) {
    report_.report(Severity::Warning,
                   "forwarding: cannot write the cursor file \"" +
                       (directory_ / kForwardCursorName).string() + "\" (" + why +
                       "); forwarding goes on, and after a crash resends from the cursor "
                       "last written");
  }
}

std::uint64_t FileQueue::close() {
  watch_.reset();
  saveCursor(true);
  reader_.close();
  return 0;
}

std::uint64_t FileQueue::queued() const {
  const std::uint64_t accepted = tally_.accepted.load();
  const std::uint64_t read = linesRead_.load();
  return readAheadCount_.load() + tally_.inFlight.load() + (accepted > read ? accepted - read : 0);
}

}  // namespace wsengine
