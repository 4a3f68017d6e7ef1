#include "records/log_compressor.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "records/gzip_file.h"
#include "thread/thread_name.h"

namespace wsengine {

LogCompressor::LogCompressor(LogFileSet& files, unsigned fileMode, const ReportPath& report,
                             std::atomic<std::uint64_t>& compressed)
    : files_(files), fileMode_(fileMode), report_(report), compressed_(compressed) {}

LogCompressor::~LogCompressor() { stop(); }

bool LogCompressor::start() {
  if (thread_.joinable()) return true;
  {
    const MutexLock lock(mu_);
    stopping_ = false;
  }
  abandon_.store(false);
  try {
    thread_ = std::thread(&LogCompressor::run, this);
  } catch (const std::system_error& e) {
    report_.report(Severity::Warning, std::string("cannot start the log compressor's thread: ") +
                                          e.what() + "; closed log files stay uncompressed");
    return false;
  }
  return true;
}

void LogCompressor::compressBefore(const LogFileName& current) {
  {
    const MutexLock lock(mu_);
    current_ = current;
    pending_ = true;
  }
  wake_.notifyOne();
}

void LogCompressor::stop() {
  if (!thread_.joinable()) return;
  {
    const MutexLock lock(mu_);
    stopping_ = true;
  }
  abandon_.store(true);
  wake_.notifyOne();
  thread_.join();
}

void LogCompressor::run() {
  nameThisThread("ws-compress");
  for (;;) {
    LogFileName current;
    {
      const MutexLock lock(mu_);
      while (!pending_ && !stopping_) wake_.wait(mu_);
      if (stopping_) return;
      pending_ = false;
      current = *current_;
    }
    try {
      compressOlderThan(current);
    } catch (const std::exception& e) {
      // Out of memory, most likely: the files stay as they are until the next pass.
      if (failing_.begin()) {
        report_.report(Severity::Warning, std::string("cannot compress closed log files: ") +
                                              e.what() + "; they stay uncompressed");
      }
    }
  }
}

void LogCompressor::compressOlderThan(const LogFileName& current) {
  const std::vector<LogFile> files = listLogFiles(files_.directory());
  for (const LogFile& file : files) {
    if (!(file.name < current)) break;
    if (file.compressed) continue;
    // A copy left beside its original (a process that ended between the
    // rename and the delete) is made again and replaced.
    std::filesystem::path partial = file.path;
    partial += std::string(kPartialSuffix);
    std::string error;
    const GzipOutcome outcome = gzipFile(file.path, partial, fileMode_, abandon_, error);
    if (outcome == GzipOutcome::Abandoned) return;
    if (outcome == GzipOutcome::Done && files_.replaceWithCompressed(file, partial, error)) {
      compressed_.fetch_add(1, std::memory_order_relaxed);
      if (failing_.end()) {
        report_.report(Severity::Info,
                       "compressing closed log files again, " + file.path.filename().string());
      }
      continue;
    }
    std::error_code ec;
    const bool gone = !std::filesystem::exists(file.path, ec) && !ec;  // retention took it
    if (!gone && !error.empty() && failing_.begin()) {
      report_.report(Severity::Warning, "cannot compress " + file.path.string() + ": " + error +
                                            "; closed log files stay uncompressed meanwhile");
    }
  }
}

}  // namespace wsengine
