// The log files as the forwarder's queue: the sender reads behind the writer,
// from the files of the log directory (and of its folder "previous", where a
// start without -keep moves earlier runs' files), oldest first, only lines
// that end in LF (the writer writes whole lines only), and recovers each
// message from its line exactly (record_line.h). Nothing is held in memory
// beyond a batch or two read ahead, so a collector that is down for hours,
// a restart or the end of the process loses nothing: the records wait in the
// files.
//
// Where it has got to is the cursor (forward_cursor.h): the first line not
// yet consumed by the sender (sent, or dropped by the transport), kept in the
// directory and made durable at most every cursor interval while records are
// sent, at a change of file, and at close(). A new queue on the directory
// goes on from the cursor; after a crash, at most the records consumed since
// the cursor was last made durable are sent again. A queue with no cursor
// starts at the end of the newest file, as a forwarder given only the records
// from its start on.
//
// A file retention deleted before its records were all sent is counted in
// unsentFilesDeleted (told by the files' sequence numbers) and reported once.
// A cursor that names a file no longer there is reported and reading goes on
// at the oldest file after it; an offset past its file's end goes on at the
// next file, an offset within a line at the next line.
//
// Members marked "sender thread" in sender_queue.h are called by that thread
// only (prepare() too, before that thread starts); the others are safe for
// concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forward/forward_cursor.h"
#include "forward/forward_settings.h"
#include "forward/forward_tally.h"
#include "forward/record_queue.h"
#include "forward/sender_queue.h"
#include "records/directory_watch.h"
#include "records/log_file_name.h"
#include "records/log_file_reader.h"
#include "records/log_file_set.h"
#include "report/report_episode.h"
#include "report/report_path.h"
#include "sync/mutex.h"

namespace wsengine {

class FileQueue final : public SenderQueue {
 public:
  // How often the sender looks for lines the writer has added when it has
  // read all there is (the writer flushes every 200 ms by default), unless
  // a watch on the directory tells it of every write.
  static constexpr std::chrono::milliseconds kPollInterval{50};
  // How often it looks all the same while the watch tells it.
  static constexpr std::chrono::milliseconds kWatchedPollInterval{10000};
  // How often, at most, an idle sender lists the directory for the writer's next file.
  static constexpr std::chrono::milliseconds kListInterval{1000};
  // Lines read ahead of the sender, at most.
  static constexpr std::size_t kReadAheadRecords = 4096;
  static constexpr std::size_t kReadAheadBytes = std::size_t{4} << 20;

  // Reads the files of settings.queueDirectory. REQUIRES: `settings`,
  // `tally` and `report` outlive the queue.
  FileQueue(const ForwardSettings& settings, ForwardTally& tally, const ReportPath& report);

  // Finds where to begin (the cursor, or the end of the newest file) and
  // makes that the cursor. Called once, before the sender thread starts.
  void prepare() WS_EXCLUDES(mu_);

  const DrainDeadline& drain() const override { return drain_; }
  bool beginStop(std::chrono::milliseconds drainTime) override WS_EXCLUDES(mu_);
  bool waitForWork(Clock::time_point retryAt, Clock::time_point resolveAt) override
      WS_EXCLUDES(mu_);
  MessageBatch take() override;
  void putBack(MessageBatch&& batch) override;
  // The records wait in the files while the host does not resolve: nothing
  // is dropped.
  void dropWhileUnresolved() override {}
  void keepRecords() override {}
  void awaitAddress(bool awaiting) override { awaitingAddress_.store(awaiting); }
  bool awaitingAddress() const override { return awaitingAddress_.load(); }
  // Makes the cursor durable and closes the file; returns 0: what is unsent
  // stays in the files for the next queue on the directory.
  std::uint64_t close() override;
  // The lines read and not yet consumed, and the records accepted that the
  // queue has not read yet.
  std::uint64_t queued() const override;

 private:
  struct Source {
    LogFileName name;
    std::string plainName;        // NAME.log, as the cursor names it
    std::vector<LogFile> copies;  // where it is: plain before compressed
  };
  // Where a line read ahead ends: in which of names_ and at what offset.
  struct Mark {
    std::uint64_t file = 0;
    std::uint64_t end = 0;
  };

  // Every log file of the directory and of its folder "previous", oldest
  // first, one Source per name.
  std::vector<Source> listSources() const;
  // The source of `name` in a new listing; nothing when it is not there.
  std::optional<Source> findSource(const LogFileName& name) const;
  // Opens the first copy of `source` that opens; false, with why, when none.
  bool openCopy(const Source& source, std::string& error);
  // Opens `listed`, looked for again where it moved to, and reads up to
  // `offset`; false when it cannot be opened or is gone (reported only when
  // it is still there).
  bool openAt(const Source& listed, std::uint64_t offset);
  // Undoes openAt() after it opened the file but could not go to the offset.
  void forget();
  // Opens the oldest source newer than `after`, counting the files missing
  // between them as deleted unsent; false when there is none.
  bool openNextAfter(const LogFileName& after, bool afterMissing);
  // Reads what the files hold now into the read-ahead, moving on to newer
  // files at the end of one.
  void readAhead();
  void rewindPartial();
  void takeLines(const char* data, std::size_t size);
  void addLine(std::string_view line);
  void countDeletedUnsent(std::uint64_t files, const std::string& before);
  // The first line not yet consumed.
  ForwardCursor consumed() const;
  void saveCursor(bool now);
  bool moreToRead() const { return !caughtUp_; }

  const ForwardSettings& settings_;
  const std::filesystem::path directory_;
  ForwardTally& tally_;
  const ReportPath& report_;
  DrainDeadline drain_;
  std::atomic<bool> awaitingAddress_{false};
  std::atomic<std::uint64_t> readAheadCount_{0};
  std::atomic<std::uint64_t> linesRead_{0};

  // State below is touched by the sender thread only (prepare() and close()
  // when it does not run).
  LogFileReader reader_;
  std::optional<Source> current_;
  std::uint64_t currentFile_ = 0;  // the index of current_ in names_
  std::uint64_t readOffset_ = 0;   // plain bytes of current_ read so far
  std::string partial_;            // read after the last LF
  bool skipToNextLine_ = false;
  bool discarding_ = false;  // prepare(): lines before the start are not forwarded
  bool caughtUp_ = false;
  Clock::time_point nextList_{};
  std::optional<LogFileName> lastSeen_;  // the newest file opened so far
  RecordQueue readAhead_;
  std::deque<Mark> marks_;  // one per record in readAhead_ or in flight, oldest first
  std::deque<std::string> names_;
  std::uint64_t firstName_ = 0;  // the index of names_.front()
  std::size_t inFlight_ = 0;
  ForwardCursor consumed_;  // used while no mark was consumed since a change of file
  std::optional<ForwardCursor> saved_;
  Clock::time_point nextSave_{};
  bool reportedDeleted_ = false;
  bool reportedBadLine_ = false;
  ReportEpisode readFailing_;
  ReportEpisode saveFailing_;

  // State below is protected by mu_.
  Mutex mu_;
  CondVar wake_;
  bool appended_ WS_GUARDED_BY(mu_) = false;  // the watch saw the files change

  // Made by prepare(), ended by close(); last, so that it ends before mu_.
  std::unique_ptr<DirectoryWatch> watch_;
};

}  // namespace wsengine
