// When the sender tries again after a failure (no address, no connection, no
// socket): 100 ms after the first, doubling up to 3.2 s, back to 100 ms once
// a connection is made. Used by the sender thread only.
#pragma once

#include <algorithm>
#include <chrono>

namespace wsengine {

class RetryBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kFirst{100};
  static constexpr std::chrono::milliseconds kLongest{3200};

  // Puts the next try the current backoff from now, and doubles the backoff.
  void failed() {
    retryAt_ = Clock::now() + backoff_;
    backoff_ = std::min(backoff_ * 2, kLongest);
  }
  // The next failure waits the first backoff again.
  void succeeded() { backoff_ = kFirst; }
  // No try before this; the past when none is pending.
  Clock::time_point retryAt() const { return retryAt_; }

 private:
  std::chrono::milliseconds backoff_ = kFirst;
  Clock::time_point retryAt_{};
};

}  // namespace wsengine
