// How the forwarder turns the host it was given into socket addresses: the
// system's resolver by default, or one that a caller supplies (the tests'
// table of names, for one). The forwarder asks from its sender thread, at
// start, every resolve interval and after a failure to send.
#pragma once

#include <string>
#include <vector>

#include "forward/forward_settings.h"
#include "sockets/socket_address.h"

namespace wsengine {

struct Resolution {
  std::vector<net::Address> addresses;  // in the order to try them; empty on failure
  std::string error;                    // on failure: why, in one line
};

class NameResolver {
 public:
  NameResolver() = default;
  NameResolver(const NameResolver&) = delete;
  NameResolver& operator=(const NameResolver&) = delete;
  virtual ~NameResolver() = default;

  // The addresses of `host` (a name, an IPv4 address, or an IPv6 address with
  // or without brackets) with `port`, for `transport`: at least one on
  // success; on failure none, and `error` says why. May block for as long as a
  // name server takes; never throws except std::bad_alloc. Safe for
  // concurrent use. REQUIRES: the socket library is started.
  virtual Resolution resolve(const std::string& host, int port,
                             ForwardTransport transport) const = 0;

  // The system's resolver (resolveHost() in resolver.h). Lives as long as
  // the process.
  static const NameResolver& system();
};

}  // namespace wsengine
