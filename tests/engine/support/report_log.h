// Collects the reports a component makes, for tests to look at.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "report/report_path.h"

namespace wstest {

class ReportLog {
 public:
  ReportLog()
      : path_([this](wsengine::Severity, std::string_view text) {
          const std::lock_guard<std::mutex> lock(mutex_);
          lines_.emplace_back(text);
        }) {}
  const wsengine::ReportPath& path() const { return path_; }
  std::vector<std::string> lines() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The reports that contain `part`.
  std::vector<std::string> containing(std::string_view part) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  wsengine::ReportPath path_;
};

}  // namespace wstest
