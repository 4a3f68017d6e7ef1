#include "records/report_file.h"

#include <system_error>
#include <utility>

namespace wsengine {

ReportFile::ReportFile(const std::filesystem::path& directory, std::uint64_t limit, unsigned mode)
    : path_(directory / kFileName), older_(directory / kOlderName), limit_(limit), mode_(mode) {}

std::shared_ptr<ReportFile> ReportFile::open(const std::filesystem::path& directory,
                                             std::uint64_t limit, unsigned mode, std::string& why) {
  std::shared_ptr<ReportFile> file(new ReportFile(directory, limit, mode));
  const MutexLock guard(file->mutex_);
  if (!file->file_.openOwn(file->path_, mode, why)) return nullptr;
  file->size_ = file->file_.size();
  return file;
}

bool ReportFile::rotate() {
  file_.close();
  std::error_code ec;
  // A rename moves whatever is at the name, a planted link included, without
  // following it; the older file it replaces is the engine's own.
  std::filesystem::rename(path_, older_, ec);
  std::string why;
  size_ = 0;
  if (!file_.openOwn(path_, mode_, why)) return false;
  size_ = file_.size();
  return true;
}

void ReportFile::write(Severity severity, std::string_view text,
                       std::chrono::system_clock::time_point when) noexcept {
  try {
    const std::string line = reportFileLine(severity, text, when);
    const MutexLock guard(mutex_);
    if (size_ > 0 && size_ + line.size() > limit_ && !rotate()) return;
    if (!file_.isOpen() && !rotate()) return;
    std::string error;
    size_ += file_.write(line.data(), line.size(), error);
  } catch (...) {
    // Out of memory for the line: this report is lost here.
  }
}

void PendingReports::keep(Severity severity, std::string_view text) {
  const MutexLock guard(mutex_);
  if (reports_.size() < kBound) {
    reports_.push_back({severity, std::string(text), std::chrono::system_clock::now()});
  }
}

void PendingReports::writeTo(ReportFile& file) {
  const MutexLock guard(mutex_);
  for (const Report& report : reports_) file.write(report.severity, report.text, report.when);
  reports_.clear();
}

}  // namespace wsengine
