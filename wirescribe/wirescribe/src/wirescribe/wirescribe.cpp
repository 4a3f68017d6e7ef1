#include "wirescribe/wirescribe.h"

#include "trace/report.h"
#include "wirescribe/rem_helper.h"

namespace kiv {

// mlLogging and portId get their first real value from readSettings; they
// start defined so that nothing can read them uninitialised.
Wirescribe::Wirescribe() : mlLogging(false), portId(0) {
  WS_TRACE("kiv::Wirescribe::Wirescribe", "");
}

// A listener still subscribed here (the host skipped disconnect and terminate)
// is unsubscribed first, so that the store never calls into a destroyed
// listener or an unloaded library. A destructor cannot pass an exception on,
// so a failure of its trace or of that last unsubscribe is dropped.
Wirescribe::~Wirescribe() {
  try {
    WS_TRACE("kiv::Wirescribe::~Wirescribe", "");
  } catch (...) {
  }
  try {
    endSubscription();
  } catch (...) {
  }
  remHelper.reset();
}

// The library's code goes away once the unload has destroyed the module, and
// the store promises no further callback only once unsubscribing returns; so
// a callback still at work (perhaps inside the engine, which may need the
// loader lock the unloading thread holds) cannot be waited for without limit,
// nor left without a report.
bool Wirescribe::closeForUnload() noexcept {
  {
    std::unique_lock<std::mutex> guard(activity);
    unloading = true;
    if (callbacksDone.wait_for(guard, kUnloadWait, [this] { return callbacksRunning == 0; })) {
      return true;
    }
  }
  try {
    WS_FATAL("kiv::Wirescribe::closeForUnload",
             "Wirescribe unloaded while a settings change was still in progress");
  } catch (...) {
  }
  return false;
}

bool Wirescribe::enterCallback() {
  const std::lock_guard<std::mutex> guard(activity);
  if (unloading) return false;
  ++callbacksRunning;
  return true;
}

void Wirescribe::leaveCallback() {
  const std::lock_guard<std::mutex> guard(activity);
  --callbacksRunning;
  callbacksDone.notify_all();
}

}  // namespace kiv
