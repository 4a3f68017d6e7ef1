#include "core/counter_ticker.h"

#include <utility>

namespace wsengine {

CounterTicker::CounterTicker(Env& env, std::chrono::milliseconds interval,
                             std::function<void()> tick)
    : env_(env), interval_(interval), tick_(std::move(tick)) {}

void CounterTicker::start() {
  thread_ = env_.startThread(ThreadRole::Counters, [this] { run(); });
}

void CounterTicker::stop() {
  {
    const MutexLock guard(mutex_);
    stopping_ = true;
  }
  wake_.notifyAll();
  if (thread_.joinable()) env_.joinThread(ThreadRole::Counters, thread_);
}

void CounterTicker::run() noexcept {
  auto next = std::chrono::steady_clock::now() + interval_;
  for (;;) {
    {
      const MutexLock guard(mutex_);
      while (!stopping_ && wake_.waitUntil(mutex_, next)) {
      }
      if (stopping_) return;
    }
    tick_();
    // A tick that took longer than the interval is not made up for.
    const auto now = std::chrono::steady_clock::now();
    next = next + interval_ > now ? next + interval_ : now + interval_;
  }
}

}  // namespace wsengine
