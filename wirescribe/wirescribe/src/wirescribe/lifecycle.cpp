#include <mutex>
#include <string>

#include "trace/report.h"
#include "wirescribe/names.h"
#include "wirescribe/rem_helper.h"
#include "wirescribe/wirescribe.h"

namespace kiv {

using ctlrsvc::storelib::Resource;

void Wirescribe::registerModule() {
  Resource::RegisterPersistClient(names::kClientName);
  const std::shared_ptr<iface::tarni::ITarn> service = iface::tarni::ITarn::Connect();
  if (!service) {
    securityClient.reset();
    return;
  }
  const std::string name(names::kClientName);
  securityClient = service->openClient(name);
}

void Wirescribe::connectModule() {
  endSubscription();
  {
    const std::lock_guard<std::mutex> guard(lock);
    const Resource root = Resource::getRoot();
    const Resource parent = root.getChild(names::kSettingsParentNode, names::kIndex);
    const Resource node = parent.getChild(names::kSettingsNode, names::kIndex);
    settings.assign(node);
  }

  // Made without the lock: when the owning reference cannot be made, the new
  // listener is unsubscribed, and the store then waits for a callback in
  // flight, which waits for the lock. A notification that arrives as soon as
  // the listener has subscribed waits for the lock below.
  remHelper = makeListener();
  firewallControl = securityClient ? securityClient->getFirewallControl() : nullptr;
  if (!firewallControl) {
    WS_FATAL("kiv::Wirescribe::connectModule", "Failed to get TARNI firewall control");
  } else {
    firewallControl->openRule(names::kFirstRule);
    firewallControl->openRule(names::kSecondRule);
  }
  const std::lock_guard<std::mutex> guard(lock);
  readSettings();
  startWithSettings();
}

void Wirescribe::prepareModule() {}

void Wirescribe::stopModule() {
  if (firewallControl) {
    firewallControl->closeRule(names::kFirstRule);
    firewallControl->closeRule(names::kSecondRule);
  }
  const std::lock_guard<std::mutex> guard(lock);
  stop();
}

void Wirescribe::disconnectModule() {
  if (securityClient) {
    securityClient->closeClient();
  }
  securityClient.reset();
  firewallControl.reset();
  if (remHelper) {
    remHelper->UnSubscribe();
  }
  const std::lock_guard<std::mutex> guard(lock);
  settings.release();
  Resource::UnregisterPersistClient();
}

void Wirescribe::terminateModule() {
  endSubscription();
  remHelper.reset();
}

// If the owning reference cannot be made, the new listener is unsubscribed
// before it is freed; the exception then passes on and remHelper keeps what it
// held.
std::shared_ptr<Wirescribe::RemHelper> Wirescribe::makeListener() {
  std::unique_ptr<RemHelper> fresh(new RemHelper(this));
  try {
    return std::shared_ptr<RemHelper>(std::move(fresh));
  } catch (...) {
    fresh->UnSubscribe();
    throw;
  }
}

// A listener is never dropped while subscribed. Called without `lock`, since
// the store waits for a callback in flight, which waits for `lock`.
void Wirescribe::endSubscription() {
  if (remHelper && remHelper->isSubscribed()) {
    remHelper->UnSubscribe();
  }
}

}  // namespace kiv
