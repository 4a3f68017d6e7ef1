// Hands each record to every sink of a run, in the order they were added.
#pragma once

#include <vector>

#include "records/record.h"

namespace wsengine {

class RecordFanout : public RecordSink {
 public:
  // REQUIRES: no accept() runs yet; every sink outlives the fanout.
  void add(RecordSink* sink) { sinks_.push_back(sink); }
  bool empty() const { return sinks_.empty(); }

  void accept(const Record& record) noexcept override {
    for (RecordSink* sink : sinks_) sink->accept(record);
  }

  void acceptBatch(const Record* records, std::size_t count) noexcept override {
    for (RecordSink* sink : sinks_) sink->acceptBatch(records, count);
  }

  // Each sink in turn: one that pushes back holds the producer for itself only
  // after the sinks before it have the record.
  bool acceptWaiting(const Record& record, const RoomWait& wait) noexcept override {
    bool all = true;
    for (RecordSink* sink : sinks_) all = sink->acceptWaiting(record, wait) && all;
    return all;
  }

 private:
  std::vector<RecordSink*> sinks_;  // fixed while records flow
};

}  // namespace wsengine
