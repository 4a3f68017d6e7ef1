#include "journal/journal.h"

#include <algorithm>
#include <utility>

namespace wshost {

// Never destroyed: services on other threads may still write while the
// process ends.
Journal& Journal::instance() {
  static Journal* const journal = new Journal();
  return *journal;
}

void Journal::record(std::string svc, std::string op, std::vector<Field> fields) {
  const std::lock_guard<std::mutex> guard(mutex_);
  Event event;
  event.seq = nextSeq_;
  event.svc = std::move(svc);
  event.op = std::move(op);
  event.fields = std::move(fields);
  if (retain_) events_.push_back(event);
  ++nextSeq_;
  for (const auto& entry : sinks_) entry.second(event);
}

std::vector<Event> Journal::events() const {
  const std::lock_guard<std::mutex> guard(mutex_);
  return events_;
}

void Journal::clear() {
  const std::lock_guard<std::mutex> guard(mutex_);
  events_.clear();
  nextSeq_ = 1;
}

void Journal::setRetain(bool retain) {
  const std::lock_guard<std::mutex> guard(mutex_);
  retain_ = retain;
  if (!retain_) events_.clear();
}

int Journal::addSink(Sink sink) {
  const std::lock_guard<std::mutex> guard(mutex_);
  const int id = nextSinkId_++;
  sinks_.emplace_back(id, std::move(sink));
  return id;
}

void Journal::removeSink(int id) {
  const std::lock_guard<std::mutex> guard(mutex_);
  sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(),
                              [id](const auto& entry) { return entry.first == id; }),
               sinks_.end());
}

}  // namespace wshost
