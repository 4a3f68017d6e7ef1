// One record on the engine's record path, and the interface of whatever takes
// records off it (the file writer, the forwarder).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "records/room_wait.h"

namespace wsengine {

struct Record {
  // When the engine took the message off its socket.
  std::chrono::system_clock::time_point received;
  // The peer's address as "IP:PORT" ("[IPv6]:PORT"); empty for the engine's own records.
  std::string sender;
  // The message's bytes as received, with framing and a trailing LF, CR LF or
  // NUL removed; for an own record, the whole RFC 5424 message the engine made.
  std::string message;
  // True for the engine's own management records (-ml).
  bool own = false;
};

// Safe for concurrent use: receive threads call accept() at the same time.
class RecordSink {
 public:
  RecordSink() = default;
  RecordSink(const RecordSink&) = delete;
  RecordSink& operator=(const RecordSink&) = delete;
  virtual ~RecordSink() = default;

  // Takes one record. Never blocks on disk or network (it queues), never throws.
  virtual void accept(const Record& record) noexcept = 0;

  // Takes `count` records in their order, as accept() would one by one;
  // a sink that can take them under one lock does so. Never throws.
  virtual void acceptBatch(const Record* records, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) accept(records[i]);
  }

  // Takes one record from a producer that may be held back (TCP, whose
  // senders the kernel slows while the engine does not read): a sink that can
  // push back waits while it has no room, at most until `wait` passes, and
  // then drops and counts the record; false when it did. A sink that cannot
  // push back takes it as accept() does. Never throws. REQUIRES: not called
  // from a thread the sink itself waits for.
  virtual bool acceptWaiting(const Record& record, const RoomWait& wait) noexcept {
    (void)wait;
    accept(record);
    return true;
  }
};

}  // namespace wsengine
