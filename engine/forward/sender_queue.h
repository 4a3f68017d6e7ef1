// What the forwarder's sender thread sends from: records in memory
// (ForwardQueue) or the log files behind their writer (FileQueue). The
// sender takes a batch, sends what it can and puts the rest back, so a
// queue learns what was consumed only at putBack(): a record is consumed
// once the transport has taken it (for TCP: handed to the kernel), or
// counted as dropped. Members marked "sender thread" are called by that
// thread only; the others are safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>

#include "forward/drain_deadline.h"
#include "forward/record_queue.h"

namespace wsengine {

class SenderQueue {
 public:
  using Clock = std::chrono::steady_clock;

  SenderQueue() = default;
  SenderQueue(const SenderQueue&) = delete;
  SenderQueue& operator=(const SenderQueue&) = delete;
  virtual ~SenderQueue() = default;

  // The stop's drain deadline, begun by beginStop().
  virtual const DrainDeadline& drain() const = 0;
  // Begins the stop with `drainTime` to send what is waiting, and wakes the
  // sender. False, changing nothing, when a stop has begun already.
  virtual bool beginStop(std::chrono::milliseconds drainTime) = 0;

  // Sender thread: waits until there is something to do, that is records to
  // send or a resolution due at `resolveAt`, and no retry pending before
  // `retryAt`. False when the sender is to end: stopping, and nothing
  // waiting or the drain time over.
  virtual bool waitForWork(Clock::time_point retryAt, Clock::time_point resolveAt) = 0;
  // Sender thread: the oldest batch, counted in flight until putBack().
  virtual MessageBatch take() = 0;
  // Sender thread: what is left of `batch` goes back in front, as the
  // oldest; what it no longer holds was consumed.
  virtual void putBack(MessageBatch&& batch) = 0;
  // Sender thread: a UDP forwarder whose host does not resolve drops what
  // waits (counting it in droppedUnresolved) until keepRecords().
  virtual void dropWhileUnresolved() = 0;
  virtual void keepRecords() = 0;
  // Sender thread: whether the host's first answer is still awaited.
  virtual void awaitAddress(bool awaiting) = 0;
  virtual bool awaitingAddress() const = 0;

  // After the sender thread has ended: takes no more, and returns how many
  // records it held that are now lost (a queue whose records stay in their
  // files loses none).
  virtual std::uint64_t close() = 0;
  // The records waiting to be sent.
  virtual std::uint64_t queued() const = 0;
};

}  // namespace wsengine
