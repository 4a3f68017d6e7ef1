// Turns the forwarding host into socket addresses, through the system
// resolver or a hosts-format file. Plain functions, safe for concurrent use.
#pragma once

#include <string>
#include <vector>

#include "forward/forward_settings.h"
#include "forward/socket_api.h"

namespace wsengine {

struct Resolution {
  std::vector<fwdnet::Address> addresses;  // in the resolver's order; empty on failure
  std::string error;                       // on failure: why, in one line
};

// Resolves `host` (a name, an IPv4 address, or an IPv6 address with or without
// brackets) for `port` and `transport`. With a non-empty `hostsFile`, names
// are looked up in that file, read afresh at each call, and never in the
// system resolver; address literals need no lookup. May block for as long as
// the system resolver takes. REQUIRES: the socket library is started.
Resolution resolveHost(const std::string& host, int port, ForwardTransport transport,
                       const std::string& hostsFile);

}  // namespace wsengine
