#include "forward/forward_tally.h"

#include <string>

namespace wsengine {

namespace {

// Queue drops while forwarding works are summed up at most this often.
constexpr std::chrono::milliseconds kDropReportInterval{1000};

}  // namespace

void ForwardTally::queueDropped(std::size_t count) noexcept {
  if (count == 0) return;
  droppedQueueFull.fetch_add(count, std::memory_order_relaxed);
  unreportedQueueDrops_.fetch_add(count, std::memory_order_relaxed);
}

void ForwardTally::sent(std::size_t count) noexcept {
  // Counted as forwarded before it leaves the in-flight count, so that no
  // snapshot sees it in neither (settling before the stop record waits for
  // the in-flight count to reach 0).
  forwarded.fetch_add(count);
  inFlight.fetch_sub(count);
}

void ForwardTally::droppedInFlight(std::atomic<std::uint64_t>& cause) noexcept {
  inFlight.fetch_sub(1);
  cause.fetch_add(1);
}

void ForwardTally::lostOnBrokenConnection(std::uint64_t count) noexcept {
  lostBrokenConnection.fetch_add(count, std::memory_order_relaxed);
}

void ForwardTally::reportQueueDrops(bool now) {
  if (unreportedQueueDrops_.load() == 0) return;
  const auto at = std::chrono::steady_clock::now();
  if (!now && at - lastDropReport_ < kDropReportInterval) return;
  lastDropReport_ = at;
  const std::uint64_t count = unreportedQueueDrops_.exchange(0);
  if (count == 0) return;
  report_.report(Severity::Warning,
                 "forwarding: " + std::to_string(count) +
                     " oldest records were dropped because the queue was full (" +
                     std::to_string(settings_.queueRecords) + " records, " +
                     std::to_string(settings_.queueBytes) + " bytes)");
}

ForwardCounters ForwardTally::snapshot(std::uint64_t queued) const {
  ForwardCounters counters;
  counters.queued = queued;
  counters.accepted = accepted.load();
  counters.forwarded = forwarded.load();
  counters.droppedQueueFull = droppedQueueFull.load();
  counters.droppedUnresolved = droppedUnresolved.load();
  counters.droppedTooLong = droppedTooLong.load();
  counters.droppedSendError = droppedSendError.load();
  counters.droppedAtStop = droppedAtStop.load();
  counters.truncated = truncated.load();
  counters.acknowledged = acknowledged.load();
  counters.resent = resent.load();
  counters.lostBrokenConnection = lostBrokenConnection.load();
  counters.unsentFilesDeleted = unsentFilesDeleted.load();
  return counters;
}

}  // namespace wsengine
