#include "forward/forward_queue.h"

#include <algorithm>
#include <utility>

namespace wsengine {

ForwardQueue::ForwardQueue(std::size_t maxRecords, std::size_t maxBytes, ForwardTally& tally)
    : tally_(tally), queue_(maxRecords, maxBytes) {}

void ForwardQueue::push(std::string_view message) noexcept {
  if (dropping_.load(std::memory_order_relaxed)) {
    tally_.droppedUnresolved.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::size_t dropped = 0;
  bool wasEmpty = false;
  bool batchGathered = false;
  {
    const MutexLock lock(mu_);
    if (closed_) {
      tally_.droppedAtStop.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    wasEmpty = queue_.empty();
    try {
      dropped = queue_.push(message);
    } catch (...) {
      dropped = 1;  // no memory for this one: it counts as a queue drop
    }
    batchGathered = queue_.records() == kGatherRecords;
  }
  tally_.queueDropped(dropped);
  // The sender waits on an empty queue, for a retry time, or for a batch to
  // gather, so only the first record into an empty queue and the one that
  // completes a batch need to wake it.
  if (wasEmpty || batchGathered) wake_.notifyOne();
}

bool ForwardQueue::beginStop(std::chrono::milliseconds drainTime) {
  {
    const MutexLock lock(mu_);
    if (closed_ || drain_.stopping()) return false;
    drain_.begin(drainTime);
  }
  wake_.notifyAll();
  return true;
}

bool ForwardQueue::waitForWork(Clock::time_point retryAt, Clock::time_point resolveAt) {
  const MutexLock lock(mu_);
  for (;;) {
    const auto now = Clock::now();
    const bool stopping = drain_.stopping();
    if (stopping && (queue_.empty() || now >= drain_.deadline())) return false;
    const bool resolveDue = now >= resolveAt;
    if (now >= retryAt && (!queue_.empty() || resolveDue)) {
      if (!stopping && !queue_.empty() && queue_.records() < kGatherRecords) {
        const auto gatherUntil = now + kGatherTime;
        while (!drain_.stopping() && queue_.records() < kGatherRecords) {
          if (!wake_.waitUntil(mu_, gatherUntil)) break;
        }
      }
      return true;
    }
    auto until = now < retryAt ? retryAt : resolveAt;
    if (stopping) until = std::min(until, drain_.deadline());
    (void)wake_.waitUntil(mu_, until);
  }
}

MessageBatch ForwardQueue::take() {
  const MutexLock lock(mu_);
  MessageBatch batch = queue_.take();
  tally_.inFlight.store(batch.count());
  return batch;
}

void ForwardQueue::putBack(MessageBatch&& batch) {
  const MutexLock lock(mu_);
  tally_.inFlight.store(0);
  tally_.queueDropped(queue_.putBack(std::move(batch)));
}

void ForwardQueue::dropWhileUnresolved() {
  dropping_.store(true);
  const MutexLock lock(mu_);
  while (!queue_.empty()) {
    MessageBatch batch = queue_.take();
    tally_.droppedUnresolved.fetch_add(batch.count());
    queue_.recycle(std::move(batch));
  }
}

void ForwardQueue::keepRecords() { dropping_.store(false); }

std::uint64_t ForwardQueue::close() {
  std::uint64_t left = 0;
  const MutexLock lock(mu_);
  while (!queue_.empty()) {
    MessageBatch batch = queue_.take();
    left += batch.count();
  }
  closed_ = true;
  return left;
}

std::uint64_t ForwardQueue::queued() const {
  const MutexLock lock(mu_);
  return queue_.records() + tally_.inFlight.load();
}

}  // namespace wsengine
