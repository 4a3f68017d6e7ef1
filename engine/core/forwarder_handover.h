// Keeps the forwarder of a stopped run for the next run, still sending, and
// ends the forwarders no run takes over, each within its drain time, on a
// thread of its own: neither a start nor a stop ever waits for a collector.
// A forwarder parked at a stop waits for the next start until the restart
// grace ends; then it drains. The thread runs while a forwarder is parked or
// draining, and holds the library loaded as the restart grace's thread does
// (core/grace_thread.h). Safe for concurrent use.
#pragma once

#include <chrono>
#include <vector>

#include "core/forwarding.h"
#include "core/grace_thread.h"
#include "sync/mutex.h"

namespace wsengine {

class ForwarderHandover {
 public:
  ForwarderHandover() = default;
  // Ends every forwarder: waits at most the longest drain time.
  ~ForwarderHandover();
  ForwarderHandover(const ForwarderHandover&) = delete;
  ForwarderHandover& operator=(const ForwarderHandover&) = delete;

  // Parks `handed` for `grace` (one parked at a time: one parked before is
  // ended). Without a thread to end it, ends it now, within its drain time.
  void park(HandedForwarder handed, std::chrono::milliseconds grace) WS_EXCLUDES(control_, mu_);
  // The parked forwarder, or nothing; never waits.
  HandedForwarder take() WS_EXCLUDES(control_, mu_);
  // Ends `handed`'s forwarder within its drain time without waiting for it.
  // Without a thread to end it, ends it now. Nothing when empty.
  void retire(HandedForwarder handed) WS_EXCLUDES(control_, mu_);
  // The library that holds this code is being unloaded, or the process ends.
  // Where an unload may wait (GraceThread::unloadMayJoin()), every forwarder
  // drains now and the thread is joined: at most the longest drain time.
  // Otherwise it never waits: the thread holds the library and ends them.
  void endAtUnload() WS_EXCLUDES(control_, mu_);

 private:
  // The thread's body: drains what is retired, and the parked forwarder once
  // its grace is over; returns when nothing is left.
  void loop() WS_EXCLUDES(mu_);
  // Begins `forwarder`'s drain and queues it for the thread, which it starts
  // when none runs. False when it could not be queued or no thread could be
  // made: `forwarder` is then left as it was.
  bool queue(std::unique_ptr<Forwarder>& forwarder) WS_REQUIRES(control_, mu_);
  // True once the thread runs (started now when none did).
  bool haveThread() WS_REQUIRES(control_, mu_);
  // Ends every forwarder and joins the thread.
  void endNow() WS_EXCLUDES(control_, mu_);

  // Serialises the public calls, and so every start and join of thread_;
  // taken before mu_.
  Mutex control_;

  // State below is protected by mu_.
  Mutex mu_;
  CondVar changed_;
  HandedForwarder parked_ WS_GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point parkedUntil_ WS_GUARDED_BY(mu_);
  std::vector<std::unique_ptr<Forwarder>> draining_ WS_GUARDED_BY(mu_);
  // True from the thread's start until it returns; cleared by the thread.
  bool running_ WS_GUARDED_BY(mu_) = false;
  bool ending_ WS_GUARDED_BY(mu_) = false;
  // Started and joined under control_; joined under mu_ only once running_
  // is clear (the thread's last act under mu_). Not annotated: at unload
  // where an unload may not wait, the thread itself asks isCurrent() and
  // abandons it without control_.
  GraceThread thread_;
};

}  // namespace wsengine
