#include "core/forwarder_handover.h"

#include <utility>

#include "thread/thread_name.h"

namespace wsengine {

ForwarderHandover::~ForwarderHandover() { endNow(); }

bool ForwarderHandover::haveThread() {
  if (running_) return true;
  // A thread of an earlier start has cleared running_ and so is past mu_.
  thread_.join();
  bool started = false;
  try {
    started = thread_.start([this] {
      // A grace thread of the forwarders', told apart from the sockets' one.
      nameThisThread("ws-fwd-grace");
      loop();
    });
  } catch (...) {
    started = false;
  }
  running_ = started;
  return started;
}

bool ForwarderHandover::queue(std::unique_ptr<Forwarder>& forwarder) {
  if (!haveThread()) return false;
  try {
    draining_.push_back(std::move(forwarder));
  } catch (...) {
    return false;  // push_back left `forwarder` as it was
  }
  draining_.back()->beginStop();
  changed_.notifyAll();
  return true;
}

void ForwarderHandover::park(HandedForwarder handed, std::chrono::milliseconds grace) {
  if (!handed.forwarder) return;
  std::unique_ptr<Forwarder> endHere;
  std::unique_ptr<Forwarder> before;
  {
    const MutexLock control(control_);
    const MutexLock lock(mu_);
    before = std::move(parked_.forwarder);
    if (before && queue(before)) before.reset();
    if (haveThread()) {
      parked_ = std::move(handed);
      parkedUntil_ = std::chrono::steady_clock::now() + grace;
      changed_.notifyAll();
    } else {
      endHere = std::move(handed.forwarder);
    }
  }
  // No thread to end them: as a stop without a grace, on the caller's thread.
  if (before) before->stop();
  if (endHere) endHere->stop();
}

HandedForwarder ForwarderHandover::take() {
  const MutexLock control(control_);
  const MutexLock lock(mu_);
  HandedForwarder taken = std::move(parked_);
  parked_.forwarder.reset();
  changed_.notifyAll();
  return taken;
}

void ForwarderHandover::retire(HandedForwarder handed) {
  if (!handed.forwarder) return;
  {
    const MutexLock control(control_);
    const MutexLock lock(mu_);
    if (queue(handed.forwarder)) return;
  }
  handed.forwarder->stop();
}

void ForwarderHandover::endAtUnload() {
  if (!GraceThread::unloadMayJoin()) {
    if (thread_.isCurrent()) thread_.abandon();
    return;
  }
  endNow();
}

void ForwarderHandover::endNow() {
  const MutexLock control(control_);
  {
    const MutexLock lock(mu_);
    ending_ = true;
    changed_.notifyAll();
  }
  // The thread drains what it holds, each within its drain time, and returns.
  thread_.join();
  const MutexLock lock(mu_);
  ending_ = false;
  running_ = false;
}

void ForwarderHandover::loop() {
  mu_.lock();
  for (;;) {
    std::vector<std::unique_ptr<Forwarder>> ending;
    ending.swap(draining_);
    std::unique_ptr<Forwarder> graceOver;
    if (parked_.forwarder && (ending_ || std::chrono::steady_clock::now() >= parkedUntil_)) {
      graceOver = std::move(parked_.forwarder);
      graceOver->beginStop();
    }
    if (!ending.empty() || graceOver) {
      mu_.unlock();
      // Every drain has begun: together they end within the longest drain time.
      for (const auto& forwarder : ending) forwarder->stop();
      if (graceOver) graceOver->stop();
      ending.clear();
      graceOver.reset();
      mu_.lock();
      continue;
    }
    if (!parked_.forwarder) break;
    (void)changed_.waitUntil(mu_, parkedUntil_);
  }
  running_ = false;
  mu_.unlock();
}

}  // namespace wsengine
