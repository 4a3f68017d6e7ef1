// Test and host controls of the attribute store stand-in: writing attributes,
// notifications, failure injection and inspection. The module never includes
// this header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/storelib.h"

namespace wshost::store {

// The node that holds the module's settings: the root's child 165, its child
// 186, both at index 0; kSettingsNodePath is how the journal names it.
inline constexpr std::int32_t kSettingsParentNode = 165;
inline constexpr std::int32_t kSettingsNode = 186;
inline constexpr const char* kSettingsNodePath = "165/186";

using AttributeValue = std::variant<std::int32_t, bool, std::string>;

// Writes an attribute of the settings node and queues one change notification
// for each subscriber of that node.
STORELIB_API void write(std::int32_t id, AttributeValue value);
// Writes without notifying anyone, as for values present before a run.
STORELIB_API void preset(std::int32_t id, AttributeValue value);
// Queues a change notification for `id` without changing any value.
STORELIB_API void notify(std::int32_t id);

// Returns once every queued notification has been delivered and no callback
// is running.
STORELIB_API void waitIdle();

// The next read of attribute `id` throws std::runtime_error.
STORELIB_API void failNextRead(std::int32_t id);

// Whether the reference passed to the last unsubscribeAttributeChanged that
// found its subscription shared its reference count with the subscription's.
STORELIB_API bool lastUnsubscribeSharedOwnership();

// Live subscriptions on the settings node.
STORELIB_API int subscriptionCount();
// The registered client's name, if one is registered.
STORELIB_API std::optional<std::string> registeredClient();

// Called on the caller's thread at the end of a successful assign or
// subscribeAttributeChanged; empty to remove.
STORELIB_API void onAssign(std::function<void()> hook);
STORELIB_API void onSubscribe(std::function<void()> hook);
// Called on the reader's thread before each read of an attribute, outside the
// store's lock; what it throws fails the read. Empty to remove.
STORELIB_API void onRead(std::function<void(std::int32_t id)> hook);

// Waits until idle, then forgets subscriptions, clients, injected failures,
// hooks and written values: every attribute of the settings node is empty.
STORELIB_API void reset();

}  // namespace wshost::store
