// What became of the records a forwarder accepted, counted as they go, and
// the summary report of the records a full queue dropped: at most once a
// second while forwarding works, and at once when a connection is made again
// or the forwarder stops.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "forward/forward_counters.h"
#include "forward/forward_settings.h"
#include "report/report_path.h"

namespace wsengine {

class ForwardTally {
 public:
  // REQUIRES: `settings` and `report` outlive the tally.
  ForwardTally(const ForwardSettings& settings, const ReportPath& report)
      : settings_(settings), report_(report) {}
  ForwardTally(const ForwardTally&) = delete;
  ForwardTally& operator=(const ForwardTally&) = delete;

  // Counts `count` records dropped to make room in the full queue, for the
  // counters and the next summary report. Safe for concurrent use.
  void queueDropped(std::size_t count) noexcept;
  // Counts `count` records of the batch in flight as handed to the collector.
  void sent(std::size_t count) noexcept;
  // Takes one record of the batch in flight off it, dropped for `cause`.
  void droppedInFlight(std::atomic<std::uint64_t>& cause) noexcept;
  // Counts `count` records counted as sent before whose bytes the collector's
  // TCP never acknowledged, on a connection that broke: they stay counted as
  // forwarded (handed to the kernel) and are lost as well.
  void lostOnBrokenConnection(std::uint64_t count) noexcept;

  const ForwardSettings& settings() const { return settings_; }

  // Reports the queue drops not yet reported; unless `now`, only when the
  // last such report is a second old. Called by the sender thread, or by
  // stop() once that thread has ended.
  void reportQueueDrops(bool now);

  // The counters, with `queued` waiting to be sent (in the queue or in flight).
  ForwardCounters snapshot(std::uint64_t queued) const;

  // Safe for concurrent use. Once the forwarder has stopped, every accepted
  // record is in exactly one of forwarded or the dropped counts; while it
  // runs, a record being sent is briefly both forwarded and in flight.
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> forwarded{0};
  std::atomic<std::uint64_t> inFlight{0};  // taken off the queue by the sender, not yet sent
  std::atomic<std::uint64_t> droppedQueueFull{0};
  std::atomic<std::uint64_t> droppedUnresolved{0};
  std::atomic<std::uint64_t> droppedTooLong{0};
  std::atomic<std::uint64_t> droppedSendError{0};
  std::atomic<std::uint64_t> droppedAtStop{0};
  std::atomic<std::uint64_t> truncated{0};
  std::atomic<std::uint64_t> acknowledged{0};
  std::atomic<std::uint64_t> resent{0};
  std::atomic<std::uint64_t> lostBrokenConnection{0};  // of forwarded, see lostOnBrokenConnection()
  std::atomic<std::uint64_t> unsentFilesDeleted{0};

 private:
  const ForwardSettings& settings_;
  const ReportPath& report_;
  std::atomic<std::uint64_t> unreportedQueueDrops_{0};
  // Touched by the sender thread only (and by stop() once it has ended).
  std::chrono::steady_clock::time_point lastDropReport_{};
};

}  // namespace wsengine
