// How long a producer that a sink may hold back waits for the sink's room: at
// most until a limit that another thread may bring closer (a stop sets it to
// the end of its drain time). Safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>

namespace wsengine {

class RoomWait {
 public:
  using Clock = std::chrono::steady_clock;

  RoomWait() = default;
  RoomWait(const RoomWait&) = delete;
  RoomWait& operator=(const RoomWait&) = delete;

  // The limit: a waiter still without room at this time gives up.
  Clock::time_point until() const noexcept {
    return Clock::time_point(Clock::duration(until_.load(std::memory_order_acquire)));
  }
  bool passed(Clock::time_point now) const noexcept { return now >= until(); }
  // Sets the limit; a waiter notices it within one of its wait slices.
  void limitTo(Clock::time_point until) noexcept {
    until_.store(until.time_since_epoch().count(), std::memory_order_release);
  }
  // No limit: a waiter waits as long as the sink has no room.
  void unlimited() noexcept {
    until_.store(Clock::duration::max().count(), std::memory_order_release);
  }

  // Called by a sink each time it holds a waiter back, so that the producer
  // can read less per turn while it is held back.
  void noteHeldBack() const noexcept { heldBack_.store(true, std::memory_order_relaxed); }
  // Whether a sink held the producer back since the last call.
  bool takeHeldBack() noexcept { return heldBack_.exchange(false, std::memory_order_relaxed); }

 private:
  std::atomic<Clock::rep> until_{Clock::duration::max().count()};
  mutable std::atomic<bool> heldBack_{false};
};

}  // namespace wsengine
