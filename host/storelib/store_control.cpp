/*
 * Forwards every control to the one Store instance and keeps no state of its own. The three
 * writing controls share a single Store::write on the settings node and differ only in two
 * arguments: the value, where nullopt means there is none to store, and the flag that asks for
 * notifications. Values and hooks are moved on, so the caller's argument is handed over without
 * another copy here.
 */
#include "storelib/store_control.h"

#include <utility>

#include "storelib/store.h"

namespace wshost::store {

using kiv::ctlrsvc::storelib::Store;

void write(std::int32_t id, AttributeValue value) {
  Store& s = Store::instance();
  s.write(s.settingsNode(), id, std::move(value), true);
}

void preset(std::int32_t id, AttributeValue value) {
  Store& s = Store::instance();
  s.write(s.settingsNode(), id, std::move(value), false);
}

void notify(std::int32_t id) {
  Store& s = Store::instance();
  s.write(s.settingsNode(), id, std::nullopt, true);
}

void waitIdle() { Store::instance().waitIdle(); }
void failNextRead(std::int32_t id) { Store::instance().failNextRead(id); }
bool lastUnsubscribeSharedOwnership() { return Store::instance().lastUnsubscribeShared(); }
int subscriptionCount() { return Store::instance().subscriptionCount(); }
std::optional<std::string> registeredClient() { return Store::instance().registeredClient(); }
void onAssign(std::function<void()> hook) { Store::instance().setAssignHook(std::move(hook)); }
void onSubscribe(std::function<void()> hook) {
  Store::instance().setSubscribeHook(std::move(hook));
}
void onRead(std::function<void(std::int32_t id)> hook) {
  Store::instance().setReadHook(std::move(hook));
}
void reset() { Store::instance().reset(); }

}  // namespace wshost::store
