// The one journal of calls that every stand-in service writes to, in the one
// order in which the calls happened. Safe for concurrent use: each event gets
// its sequence number and reaches every sink under one lock, so sinks see the
// events in journal order. A sink must not write to the journal itself.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "common/export.h"
#include "journal/event.h"

namespace wshost {

class WSHOST_API Journal {
 public:
  using Sink = std::function<void(const Event&)>;

  static Journal& instance();

  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  void record(std::string svc, std::string op, std::vector<Field> fields = {});

  // The events kept since the last clear, oldest first.
  std::vector<Event> events() const;
  // Forgets the kept events and starts numbering at 1 again.
  void clear();
  // Whether events are kept for events(); on by default.
  void setRetain(bool retain);

  // Sinks receive every event from now on; removeSink returns once no call of
  // that sink is running.
  int addSink(Sink sink);
  void removeSink(int id);

 private:
  Journal() = default;

  mutable std::mutex mutex_;
  std::int64_t nextSeq_ = 1;
  bool retain_ = true;
  std::vector<Event> events_;
  int nextSinkId_ = 1;
  std::vector<std::pair<int, Sink>> sinks_;
};

}  // namespace wshost
