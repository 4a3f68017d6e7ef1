// Name resolution by the system's resolver (getaddrinfo), behind
// NameResolver::system(). Plain functions, safe for concurrent use.
#pragma once

#include <string>

#include "forward/forward_settings.h"
#include "forward/name_resolver.h"

namespace wsengine {

// `address` (an IPv4 address, or an IPv6 address with or without brackets)
// with `port`, without any lookup; on anything else the addresses are empty
// and `error` says why. REQUIRES: the socket library is started.
Resolution resolveAddress(const std::string& address, int port, ForwardTransport transport);

// Resolves `host` as NameResolver::resolve() says: an address literal stands
// for itself; a name goes to the system's resolver, and the call may block
// for as long as that takes. REQUIRES: the socket library is started.
Resolution resolveHost(const std::string& host, int port, ForwardTransport transport);

}  // namespace wsengine
