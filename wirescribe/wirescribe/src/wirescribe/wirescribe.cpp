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
// so a failure of that last unsubscribe is dropped.
Wirescribe::~Wirescribe() {
  WS_TRACE("kiv::Wirescribe::~Wirescribe", "");
  try {
    endSubscription();
  } catch (...) {
  }
  remHelper.reset();
}

}  // namespace kiv
