#include "wirescribe/rem_helper.h"

#include <mutex>

#include "trace/report.h"
#include "wirescribe/names.h"

namespace kiv {
namespace {

// The store's references to the listener never delete it.
struct KeepAlive {
  void operator()(Wirescribe::RemHelper*) const noexcept {}
};

// The fatal event is made when it can be; the restart's own failure is the
// one that passes on.
void reportFailedRestart() noexcept {
  try {
    WS_FATAL("kiv::Wirescribe::RemHelper::onAttributeChanged",
             "Failed to restart Wirescribe after a settings change");
  } catch (...) {
  }
}

}  // namespace

Wirescribe::RemHelper::RemHelper(Wirescribe* controller) : owner(controller) {
  WS_TRACE("kiv::Wirescribe::RemHelper::RemHelper", "");
  std::shared_ptr<RemHelper> subscribeReference(this, KeepAlive{});
  owner->settings.subscribeAttributeChanged(subscribeReference);
  subscribed = true;
}

// A failing trace is dropped: a destructor passes no exception on.
Wirescribe::RemHelper::~RemHelper() {
  try {
    WS_TRACE("kiv::Wirescribe::RemHelper::~RemHelper", "");
  } catch (...) {
  }
}

// A reference of its own, not a copy of the subscribe reference: the store
// finds the subscription by the object pointed to.
void Wirescribe::RemHelper::UnSubscribe() {
  WS_TRACE("kiv::Wirescribe::RemHelper::UnSubscribe", "");
  std::shared_ptr<RemHelper> unsubscribeReference(this, KeepAlive{});
  owner->settings.unsubscribeAttributeChanged(unsubscribeReference);
  subscribed = false;
}

// A failing read leaves the field as it was and skips the restart. Once the
// unload has begun the callback leaves at the next step, without touching the
// engine. A restart that fails before the engine has started leaves it
// stopped, which a fatal event reports before the failure passes on to the
// store; a failure after a successful start leaves the engine running and
// passes on unreported.
void Wirescribe::RemHelper::onAttributeChanged(iface::storei::NotifyAttributeData& data) {
  // Counted out only after `guard` below has released the lock.
  struct Counted {
    Wirescribe* const controller;
    ~Counted() { controller->leaveCallback(); }
  };
  if (!owner->enterCallback()) return;
  const Counted counted{owner};
  const std::lock_guard<std::mutex> guard(owner->lock);
  if (owner->unloading) return;
  const std::int32_t id = data.getId();
  switch (id) {
    case names::kPortAttribute:
      owner->portId = owner->settings.getInt(names::kPortAttribute, names::kIndex).value;
      break;
    case names::kHostnameAttribute:
      owner->hostname = owner->settings.getString(names::kHostnameAttribute, names::kIndex);
      break;
    case names::kMlLoggingAttribute:
      owner->mlLogging = owner->settings.getBool(names::kMlLoggingAttribute, names::kIndex);
      break;
    case names::kDirectoryAttribute:
      owner->directory = owner->settings.getString(names::kDirectoryAttribute, names::kIndex);
      break;
    default:
      break;
  }
  if (owner->unloading) return;
  try {
    owner->stop();
    if (owner->unloading) return;
    owner->startWithSettings();
  } catch (...) {
    if (!owner->engineStarted) reportFailedRestart();
    throw;
  }
}

}  // namespace kiv
