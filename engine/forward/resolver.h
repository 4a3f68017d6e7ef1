// Name resolution by the system's resolver, behind NameResolver::system():
// an address literal stands for itself, at once; a name is looked up by the
// socket seam's AddressLookup, on a worker of the platform's own, and polled.
// Plain functions, safe for concurrent use.
#pragma once

#include <string>

#include "forward/forward_settings.h"
#include "forward/name_resolver.h"

namespace wsengine {

// `address` (an IPv4 address, or an IPv6 address with or without brackets)
// with `port`, without any lookup; on anything else the addresses are empty
// and `error` says why. REQUIRES: the socket library is started.
Resolution resolveAddress(const std::string& address, int port, ForwardTransport transport);

}  // namespace wsengine
