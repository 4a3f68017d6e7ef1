// The forwarder's bounded queue of messages waiting to be sent. Messages are
// packed into large chunks, so queueing one costs a copy and no allocation in
// the steady state. When a bound would be passed, the oldest messages are
// dropped (OverflowPolicy::OverrunOldest). The byte bound counts the memory the entries take: each
// message's bytes, its 4-byte length, and the unused end of every full chunk, so the queue holds at
// most the byte bound plus the chunk being filled and the one being consumed. Not safe for
// concurrent use: the forwarder guards it with its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "records/overflow_policy.h"

namespace wsengine {

// A run of messages, oldest first, taken off the queue to be sent.
class MessageBatch {
 public:
  bool empty() const { return next_ >= data_.size(); }
  std::size_t count() const { return count_; }
  // The oldest message not yet consumed. REQUIRES: !empty().
  std::string_view front() const;
  // Marks the oldest message as consumed (sent or dropped). REQUIRES: !empty().
  void popFront();
  // Fills `out` with up to `max` of the oldest messages not yet consumed,
  // oldest first, without consuming them; returns how many.
  std::size_t peek(std::string_view* out, std::size_t max) const;
  // Calls `visit` with each message not yet consumed, oldest first.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (std::size_t at = next_; at < data_.size();) {
      std::uint32_t length = 0;
      std::memcpy(&length, data_.data() + at, sizeof length);
      visit(std::string_view(data_).substr(at + sizeof length, length));
      at += sizeof length + length;
    }
  }

 private:
  friend class RecordQueue;
  std::string data_;  // entries: 4-byte length, then the message's bytes
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;  // bytes charged to the entries not yet consumed
  std::size_t slack_ = 0;  // unused end of a full chunk, charged until it leaves
};

class RecordQueue {
 public:
  // Room for a new message is made by dropping the oldest ones.
  static constexpr OverflowPolicy kOverflowPolicy = OverflowPolicy::OverrunOldest;

  RecordQueue(std::size_t maxRecords, std::size_t maxBytes);

  // Appends a copy of `message` and returns how many messages were dropped to
  // keep within the bounds: the oldest ones, or `message` itself when it alone
  // is larger than the byte bound.
  std::size_t push(std::string_view message);

  // Takes the oldest chunk of messages off the queue (at least one message
  // when the queue is not empty).
  MessageBatch take();

  // Puts what is left of `batch` back in front of the queue, as the oldest
  // messages, and returns how many of the oldest had to be dropped to keep
  // within the bounds.
  std::size_t putBack(MessageBatch&& batch);

  // Hands a consumed batch's memory back for reuse.
  void recycle(MessageBatch&& batch);

  std::size_t records() const { return records_; }
  // The bytes charged against the byte bound (see above).
  std::size_t bytes() const { return bytes_; }
  bool empty() const { return records_ == 0; }

 private:
  std::size_t dropOverflow();

  std::size_t maxRecords_;
  std::size_t maxBytes_;
  std::deque<MessageBatch> chunks_;
  std::vector<std::string> spare_;
  std::size_t records_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace wsengine
