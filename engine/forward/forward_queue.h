// The records waiting to be sent, under the forwarder's lock: accept() puts
// them in from any thread, the sender thread takes them out in batches and
// puts back what it could not send. When the queue is full the oldest records
// make room (RecordQueue::kOverflowPolicy). Also holds the stop: its drain
// deadline, and whether the queue still takes records. Safe for concurrent
// use; the members marked "sender thread" are called by that thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "forward/drain_deadline.h"
#include "forward/forward_tally.h"
#include "forward/record_queue.h"
#include "forward/sender_queue.h"
#include "sync/mutex.h"

namespace wsengine {

class ForwardQueue final : public SenderQueue {
 public:
  // The sender waits for this many records, or at most kGatherTime after the
  // first, before it sends: at moderate rates it then wakes and makes a
  // system call once per batch instead of once per record.
  static constexpr std::size_t kGatherRecords = 256;
  static constexpr std::chrono::milliseconds kGatherTime{2};

  // Bounds as RecordQueue takes them; drops are counted in `tally`.
  // REQUIRES: `tally` outlives the queue.
  ForwardQueue(std::size_t maxRecords, std::size_t maxBytes, ForwardTally& tally);

  // Queues a copy of `message`, and wakes the sender when it waits for it.
  // Counts instead of queueing: in droppedUnresolved while dropping for an
  // unresolved name, in droppedAtStop once closed. Records the full queue
  // drops are counted too. Never throws: without memory for the copy, the
  // message counts as a queue drop.
  void push(std::string_view message) noexcept WS_EXCLUDES(mu_);

  // Begins the stop with `drainTime` to send what is queued, and wakes the
  // sender. False, changing nothing, when a stop has begun already.
  bool beginStop(std::chrono::milliseconds drainTime) override WS_EXCLUDES(mu_);
  const DrainDeadline& drain() const override { return drain_; }

  // Sender thread: waits until there is something to do, that is records to
  // send or a resolution due at `resolveAt`, and no retry pending before
  // `retryAt`; with records, waits up to kGatherTime more for a batch to
  // gather. False when the sender is to end: stopping, and nothing queued or
  // the drain time over.
  bool waitForWork(Clock::time_point retryAt, Clock::time_point resolveAt) override
      WS_EXCLUDES(mu_);
  // Sender thread: the oldest batch, counted in flight until putBack().
  MessageBatch take() override WS_EXCLUDES(mu_);
  // Sender thread: what is left of `batch` goes back in front, as the
  // oldest; what no longer fits is dropped and counted.
  void putBack(MessageBatch&& batch) override WS_EXCLUDES(mu_);
  // Sender thread: drops (counting in droppedUnresolved) what is queued and
  // what push() is given, until keepRecords().
  void dropWhileUnresolved() override WS_EXCLUDES(mu_);
  // Sender thread: push() queues again.
  void keepRecords() override;
  // Sender thread: whether the host has never resolved and its first answer
  // is still awaited, so that nothing queued can be sent yet.
  void awaitAddress(bool awaiting) override { awaitingAddress_.store(awaiting); }
  bool awaitingAddress() const override { return awaitingAddress_.load(); }

  // After the sender thread has ended: stops taking records (push() counts
  // them in droppedAtStop), empties the queue and returns how many records it
  // held.
  std::uint64_t close() override WS_EXCLUDES(mu_);

  // The records waiting to be sent, in the queue or in flight.
  std::uint64_t queued() const override WS_EXCLUDES(mu_);

 private:
  ForwardTally& tally_;
  // Begun under mu_, read by the sender thread without it (its stopping_ is
  // atomic and published after the deadline).
  DrainDeadline drain_;
  // Set by the sender thread while a UDP forwarder has no address: push()
  // then drops at once instead of queueing.
  std::atomic<bool> dropping_{false};
  // Set by the sender thread while the first lookup is under way.
  std::atomic<bool> awaitingAddress_{false};

  // State below is protected by mu_.
  mutable Mutex mu_;
  CondVar wake_;
  RecordQueue queue_ WS_GUARDED_BY(mu_);
  bool closed_ WS_GUARDED_BY(mu_) = false;
};

}  // namespace wsengine
