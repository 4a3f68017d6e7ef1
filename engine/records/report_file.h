// The report file in the log directory, "wirescribe-report.log": the reports
// of every run that wrote there, one time-stamped line each (report_path.h's
// reportFileLine), so that an operator finds them beside the records. It is
// bounded: a line that would take it past its limit first makes it
// "wirescribe-report.1.log", replacing the older one, and a new file is
// started; the directory then holds at most twice the limit of reports.
// Neither name is ever opened through a link. Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/log_file_io.h"
#include "report/report_path.h"
#include "sync/mutex.h"

namespace wsengine {

inline constexpr std::uint64_t kDefaultReportFileLimit = std::uint64_t{1} << 20;

class ReportFile {
 public:
  static constexpr const char* kFileName = "wirescribe-report.log";
  static constexpr const char* kOlderName = "wirescribe-report.1.log";

  // Opens the report file in `directory` to append to it, creating it with
  // `mode` when missing. Null, with `why` saying why, when it cannot: then
  // reports are not kept there. May throw std::bad_alloc.
  static std::shared_ptr<ReportFile> open(const std::filesystem::path& directory,
                                          std::uint64_t limit, unsigned mode, std::string& why);

  // Appends one report made at `when`. A report that cannot be written (a
  // full disk, say) is lost here alone; the next one tries again.
  void write(Severity severity, std::string_view text,
             std::chrono::system_clock::time_point when) noexcept;

  // Where it writes: the directory's report file.
  const std::filesystem::path& path() const { return path_; }

 private:
  ReportFile(const std::filesystem::path& directory, std::uint64_t limit, unsigned mode);
  // Moves a full file aside and starts the next; false when no file is open after.
  bool rotate() WS_REQUIRES(mutex_);

  const std::filesystem::path path_;
  const std::filesystem::path older_;
  const std::uint64_t limit_;
  const unsigned mode_;
  Mutex mutex_;
  AppendFile file_ WS_GUARDED_BY(mutex_);
  std::uint64_t size_ WS_GUARDED_BY(mutex_) = 0;
};

// Reports made before the report file could be opened (the problems with the
// options and variables, say), kept up to a bound for the file to start with.
// Safe for concurrent use.
class PendingReports {
 public:
  // Keeps one report made now; one past the bound is not kept.
  void keep(Severity severity, std::string_view text);
  // Writes the kept reports to `file`, oldest first, and forgets them.
  void writeTo(ReportFile& file);

 private:
  static constexpr std::size_t kBound = 64;
  struct Report {
    Severity severity;
    std::string text;
    std::chrono::system_clock::time_point when;
  };
  Mutex mutex_;
  std::vector<Report> reports_ WS_GUARDED_BY(mutex_);
};

}  // namespace wsengine
