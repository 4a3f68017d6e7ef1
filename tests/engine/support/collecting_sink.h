// A record sink that keeps every record, for tests to look at.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "records/record.h"

namespace wstest {

class CollectingSink : public wsengine::RecordSink {
 public:
  void accept(const wsengine::Record& record) noexcept override {
    const std::lock_guard<std::mutex> guard(mutex_);
    records_.push_back(record);
  }
  std::vector<wsengine::Record> records() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return records_;
  }
  std::vector<std::string> messages() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> result;
    result.reserve(records_.size());
    for (const auto& record : records_) result.push_back(record.message);
    return result;
  }
  std::size_t size() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return records_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<wsengine::Record> records_;
};

}  // namespace wstest
