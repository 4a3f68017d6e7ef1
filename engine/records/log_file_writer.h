// Appends whole record lines to the current log file of a directory: takes
// the directory's lock, rotates at the size limit, keeps the file set within
// its limit, and lives through write errors. A write error (disk full, file
// or directory removed, no permission) starts an episode: reported once,
// records dropped and counted while it lasts, retried every retry interval
// (recreating the directory and its lock when they are gone), and reported
// again when writing works. Nothing is written that is not whole lines.
//
// The lock file is checked at each rotation, at most once per lock check
// interval, and when the owner asks (a change seen in the directory): one
// removed or replaced while the writer runs is taken again, or,
// when another engine holds the lock by then, the writer stops writing into
// the directory (a write error episode) until the lock is its own again.
//
// Closed files are compressed in the background when `compress` is set
// (log_compressor.h). Retention (log_file_set.h) runs at each rotation and at
// most once per retention interval otherwise; the files it deletes for the
// directory's budget or age are counted, and reported once per run.
//
// A current file renamed within the directory (as logrotate does) still holds
// what was written to it: that is reported once per rename, naming the new
// name, and the writer goes on in a new file of its own name.
//
// Used by one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/log_compressor.h"
#include "records/log_file_io.h"
#include "records/log_file_set.h"
#include "records/record.h"
#include "report/report_episode.h"
#include "report/report_path.h"

namespace wsengine {

// The size at which the current log file is closed and the next one started,
// unless configured otherwise.
inline constexpr std::uint64_t kDefaultFileSizeLimit = std::uint64_t{10} << 20;

struct LogFileWriterConfig {
  std::filesystem::path directory;
  bool keep = false;            // -keep: continue after the files of earlier runs
  std::optional<int> maxFiles;  // -files: files kept in the directory (kDefaultMaxFiles without)
  std::uint64_t fileSizeLimit = kDefaultFileSizeLimit;  // rotation size
  // While writing fails, how often the writer tries again.
  std::chrono::milliseconds retryInterval{500};
  // How often, at most, the writer sees that its lock file is still the one it holds.
  std::chrono::milliseconds lockCheckInterval{1000};
  // The POSIX mode of the files it creates (directories get kDirectoryMode).
  unsigned fileMode = kDefaultFileMode;
  bool managementRecords = false;  // -ml: rotation/error/recovery records
  // Closed files are compressed to NAME.log.gz in the background.
  bool compress = false;
  // Bytes all the log files in the directory may take; 0: no budget.
  std::uint64_t directoryBudget = 0;
  // Age past which a closed file is deleted; 0: none.
  std::chrono::seconds maxAge{0};
  // How often, at most, retention runs between rotations (for the age limit).
  std::chrono::milliseconds retentionInterval{60000};
};

// What a LogFileWriter did, readable from any thread.
struct LogFileCounters {
  std::atomic<std::uint64_t> written{0};            // lines in the files
  std::atomic<std::uint64_t> dropped{0};            // lines lost to write errors
  std::atomic<std::uint64_t> rotations{0};          // files started
  std::atomic<std::uint64_t> compressed{0};         // closed files compressed
  std::atomic<std::uint64_t> deletedOverBudget{0};  // files deleted for the directory's budget
  std::atomic<std::uint64_t> deletedOverAge{0};     // files deleted for their age
  std::atomic<std::uint64_t> renamedByOthers{0};    // current files renamed within the directory
};

class LogFileWriter {
 public:
  // `report` and `counters` must outlive the writer.
  LogFileWriter(LogFileWriterConfig config, const ReportPath& report, LogFileCounters& counters);
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;
  ~LogFileWriter();

  // Creates the directory, takes its lock, moves earlier runs aside unless
  // `keep`, and starts a new file. True unless another holder has the lock; a
  // directory that cannot be made ready starts a write error episode instead.
  bool open();

  // Writes `size` bytes that end in LF and hold `lines` whole lines; every
  // line is either written or counted as dropped.
  void write(const char* data, std::size_t size, std::size_t lines);

  // Sees that the lock file is still the one held, unless that was seen
  // within the lock check interval; takes it again, or begins a write error
  // episode, when it is not.
  void checkLock();
  // checkLock() at once, whenever the last check was: for a change seen in
  // the directory (directory_watch.h).
  void checkLockNow();

  // Lets the next write try again at once, even within an episode's retry
  // interval (the last chance before a stop).
  void retryNow() { nextRetry_ = std::chrono::steady_clock::now(); }

  // Closes the file and releases the lock; an episode still open is reported
  // with what it dropped.
  void close();

  // The own records (-ml) made since the last call, for the caller to emit
  // with no lock held.
  std::vector<Record> takeOwnRecords();

  // Counts `lines` lines as dropped by a write error.
  void drop(std::size_t lines);

 private:
  enum class Outcome { Written, Failed, Vanished };

  // Opens a file when there is none: directory, lock, file. False (in an
  // episode) when that fails or the episode's next retry is not due.
  bool ready();
  bool prepareDirectory(std::string& reason);
  // checkLock() without its interval; false when the file was closed for an episode.
  bool verifyLock(std::chrono::steady_clock::time_point now);
  bool startFile(std::string& reason, std::vector<std::string>& deleted);
  // Counts and reports what retention deleted for the budget or age; adds
  // every deleted name to `deleted`.
  void noteRetention(const RetentionResult& retained, std::vector<std::string>& deleted);
  // Retention between rotations, at most once per retention interval.
  void retainIfDue(std::chrono::steady_clock::time_point now);
  // The current file now named `renamed` in the directory: reports it and
  // starts a new file.
  void leaveRenamed(const std::string& renamed);
  void rotate();
  // Closes the current file and starts the next (`deleted`: what retention
  // deleted to make room); false, with a write-error episode begun, when none
  // could be started.
  bool switchFile(std::vector<std::string>& deleted);
  Outcome writePiece(const char* data, std::size_t size, std::size_t lines);
  void beginEpisode(const std::string& reason);
  void endEpisode();
  void own(std::string_view msgid, std::string_view text);

  const LogFileWriterConfig config_;
  const ReportPath& report_;
  LogFileSet files_;
  LogCompressor compressor_;
  DirectoryLock lock_;
  AppendFile file_;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  std::vector<Record> ownRecords_;

  // What a write error episode began with, for the report of its end.
  struct WriteErrorFacts {
    std::string reason;
    std::chrono::system_clock::time_point began;
    std::uint64_t droppedBefore = 0;
  };
  BasicReportEpisode<WriteErrorFacts> episode_;
  std::chrono::steady_clock::time_point nextRetry_{};
  std::chrono::steady_clock::time_point nextLockCheck_{};
  std::chrono::steady_clock::time_point nextRetention_{};
  // Deletions for the budget and for age: reported at the first of a run,
  // and with their count at close.
  ReportEpisode overBudget_;
  ReportEpisode overAge_;
  std::uint64_t deletedOverBudgetAtOpen_ = 0;
  std::uint64_t deletedOverAgeAtOpen_ = 0;
  LogFileCounters& counters_;
};

}  // namespace wsengine
