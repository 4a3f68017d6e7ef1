// The forwarder's stop: once begun, the sender has until the deadline to send
// what is queued. begin() is called once, by stop(); the rest from any thread.
#pragma once

#include <atomic>
#include <chrono>

namespace wsengine {

class DrainDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Begins the stop with `drainTime` left to send. REQUIRES: not begun yet.
  void begin(std::chrono::milliseconds drainTime) {
    deadline_ = Clock::now() + drainTime;
    stopping_.store(true);
  }
  bool stopping() const { return stopping_.load(); }
  // True once the stop has begun and its deadline has passed.
  bool over() const { return stopping() && Clock::now() >= deadline_; }
  // REQUIRES: stopping().
  Clock::time_point deadline() const { return deadline_; }

 private:
  Clock::time_point deadline_{};  // written before stopping_ is set, read after it is seen
  std::atomic<bool> stopping_{false};
};

}  // namespace wsengine
