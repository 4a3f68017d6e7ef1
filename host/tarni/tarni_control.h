// Test and host controls of the security service stand-in. The module never
// includes this header.
#pragma once

#include <cstdint>

#include "platform/tarni.h"

namespace wshost::tarni {

// The next Connect / openClient / getFirewallControl yields an empty reference.
TARNI_API void emptyServiceOnce();
TARNI_API void emptyClientOnce();
TARNI_API void emptyFirewallControlOnce();

TARNI_API bool ruleOpen(std::int32_t rule);

// Objects of the service that are alive now, whoever holds them.
TARNI_API int liveServices();
TARNI_API int liveClients();

// No injected emptiness, every rule closed.
TARNI_API void reset();

}  // namespace wshost::tarni
