// Test support: a RecordWriter on a temporary directory, with its reports
// collected and its own records fed back to it as the engine's core does.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_writer.h"
#include "report/report_path.h"
#include "support/eventually.h"

namespace wstest {

struct Report {
  wsengine::Severity severity;
  std::string text;
};

class CollectedReports {
 public:
  CollectedReports()
      : path_([this](wsengine::Severity severity, std::string_view text) {
          const std::lock_guard<std::mutex> lock(mu_);
          reports_.push_back({severity, std::string(text)});
        }) {}

  const wsengine::ReportPath& path() const { return path_; }

  std::vector<Report> all() const {
    const std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }

  std::vector<wsengine::Severity> severities() const {
    std::vector<wsengine::Severity> result;
    for (const Report& r : all()) result.push_back(r.severity);
    return result;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Report> reports_;
  wsengine::ReportPath path_;
};

inline wsengine::Record record(std::string message, std::string sender = "127.0.0.1:40000") {
  wsengine::Record r;
  r.received = std::chrono::system_clock::now();
  r.sender = std::move(sender);
  r.message = std::move(message);
  return r;
}

// The MSGIDs of own records handed to emitOwn, in order.
class OwnRecordLog {
 public:
  void add(const wsengine::Record& r) {
    const std::lock_guard<std::mutex> lock(mu_);
    // "<PRI>1 TIMESTAMP HOST APP PROCID MSGID ..."
    std::size_t pos = 0;
    for (int field = 0; field < 5 && pos != std::string::npos; ++field) {
      pos = r.message.find(' ', pos + 1);
    }
    const std::size_t end = pos == std::string::npos ? pos : r.message.find(' ', pos + 1);
    msgids_.push_back(pos == std::string::npos ? "?" : r.message.substr(pos + 1, end - pos - 1));
  }
  std::vector<std::string> msgids() const {
    const std::lock_guard<std::mutex> lock(mu_);
    return msgids_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> msgids_;
};

}  // namespace wstest
