// Compresses the closed log files of a directory in the background, on a
// thread of its own, never on the path that writes or receives records: each
// plain log file older than the current one becomes NAME.log.gz (gzip_file.h),
// written first as NAME.log.gz.part, synced, renamed, and then the original
// deleted (LogFileSet::replaceWithCompressed). A stop abandons a compression
// underway within one piece: its partial file is deleted, the original kept.
//
// start(), compressBefore() and stop() are safe for concurrent use; stop()
// returns once the thread has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "records/log_file_name.h"
#include "records/log_file_set.h"
#include "report/report_episode.h"
#include "report/report_path.h"
#include "sync/mutex.h"

namespace wsengine {

class LogCompressor {
 public:
  // REQUIRES: `files`, `report` and `compressed` outlive the compressor.
  // `compressed` counts the files it has compressed.
  LogCompressor(LogFileSet& files, unsigned fileMode, const ReportPath& report,
                std::atomic<std::uint64_t>& compressed);
  LogCompressor(const LogCompressor&) = delete;
  LogCompressor& operator=(const LogCompressor&) = delete;
  // Stops (see stop()).
  ~LogCompressor();

  // Starts the thread; false (reported) when it cannot be started, and
  // closed files then stay as they are.
  bool start() WS_EXCLUDES(mu_);

  // `current` is the file being written now: every plain log file older than
  // it is compressed, oldest first, in the thread's next pass.
  void compressBefore(const LogFileName& current) WS_EXCLUDES(mu_);

  // Abandons the compression underway, if any, and ends the thread.
  void stop() WS_EXCLUDES(mu_);

 private:
  void run() WS_EXCLUDES(mu_);
  // One pass over the directory; what fails is reported once per episode.
  void compressOlderThan(const LogFileName& current);

  LogFileSet& files_;
  const unsigned fileMode_;
  const ReportPath& report_;
  std::atomic<std::uint64_t>& compressed_;
  std::atomic<bool> abandon_{false};
  std::thread thread_;  // start() and stop() only

  // The thread's own.
  ReportEpisode failing_;

  // State below is protected by mu_.
  Mutex mu_;
  CondVar wake_;
  std::optional<LogFileName> current_ WS_GUARDED_BY(mu_);
  bool pending_ WS_GUARDED_BY(mu_) = false;
  bool stopping_ WS_GUARDED_BY(mu_) = false;
};

}  // namespace wsengine
