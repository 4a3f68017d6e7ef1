// kiv::Wirescribe::RemHelper, the settings-change listener.
//
// Subscribes itself on the owner's settings node when constructed; each
// notification copies one setting into the owner and restarts the engine.
// The store's references to it never own it. It must be unsubscribed before
// its owning reference is dropped: the destructor does not unsubscribe.
#pragma once

#include <memory>

#include "platform/storelib.h"
#include "wirescribe/wirescribe.h"

namespace kiv {

// Both bases are part of the listener's fixed shape: the store's callback
// interface, and shared-from-this support that nothing here calls.
class Wirescribe::RemHelper final : public iface::storei::INotifyAttribute,
                                    public std::enable_shared_from_this<Wirescribe::RemHelper> {
 public:
  // REQUIRES: owner->settings refers to the settings node.
  explicit RemHelper(Wirescribe* controller);
  ~RemHelper() override;

  // Runs on the store's thread; serialised with the owner's lifecycle calls.
  void onAttributeChanged(iface::storei::NotifyAttributeData& data) override;

  // Ends the subscription. The listener stays alive.
  void UnSubscribe();

  // True from a successful subscription until a successful UnSubscribe.
  bool isSubscribed() const { return subscribed; }

 private:
  Wirescribe* const owner;
  bool subscribed = false;
};

}  // namespace kiv
