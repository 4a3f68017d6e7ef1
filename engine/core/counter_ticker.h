// A thread of the run's own that calls `tick` every `interval` until stopped:
// the live counters' clock. The first call comes one interval after start().
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "env/env.h"
#include "sync/mutex.h"

namespace wsengine {

class CounterTicker {
 public:
  // REQUIRES: `env` outlives the ticker; `tick` never throws.
  CounterTicker(Env& env, std::chrono::milliseconds interval, std::function<void()> tick);
  // REQUIRES: stop() returned, or start() was never called or threw.
  ~CounterTicker() = default;
  CounterTicker(const CounterTicker&) = delete;
  CounterTicker& operator=(const CounterTicker&) = delete;

  // Starts the thread. Throws std::system_error when it cannot be made.
  void start();
  // Ends the thread (a tick under way finishes first) and waits for it.
  // Idempotent. Throws std::system_error when the wait fails.
  void stop();

 private:
  void run() noexcept;

  Env& env_;
  const std::chrono::milliseconds interval_;
  const std::function<void()> tick_;
  Mutex mutex_;
  CondVar wake_;
  bool stopping_ WS_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace wsengine
