// How the forwarder turns the host it was given into socket addresses: the
// system's resolver by default, or one that a caller supplies (the tests'
// table of names, for one). The forwarder starts a lookup from its sender
// thread, at start, every resolve interval and after a failure to send, and
// polls it from there while it goes on sending to the last address it had:
// no lookup is ever waited for, so a name server that does not answer holds
// up neither sending, nor a stop, nor anything that waits for one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forward/forward_settings.h"
#include "sockets/socket_address.h"

namespace wsengine {

struct Resolution {
  std::vector<net::Address> addresses;  // in the order to try them; empty on failure
  std::string error;                    // on failure: why, in one line
};

// One lookup, started by NameResolver::lookUp(). Used by one thread at a time.
class NameLookup {
 public:
  NameLookup() = default;
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;
  // Dropping a lookup that has not ended never waits for it.
  virtual ~NameLookup() = default;

  // The resolution once the lookup has ended: at least one address, or none
  // and `error` says why. Empty while the lookup is under way, which may be
  // for ever. Never waits; never throws except std::bad_alloc.
  virtual std::optional<Resolution> poll() = 0;

  // A lookup that has ended already, with `resolution`.
  static std::unique_ptr<NameLookup> ended(Resolution resolution);
};

class NameResolver {
 public:
  NameResolver() = default;
  NameResolver(const NameResolver&) = delete;
  NameResolver& operator=(const NameResolver&) = delete;
  virtual ~NameResolver() = default;

  // Starts looking up the addresses of `host` (a name, an IPv4 address, or an
  // IPv6 address with or without brackets) with `port`, for `transport`;
  // never waits for a name server. Never null; never throws except
  // std::bad_alloc. Safe for concurrent use. REQUIRES: the socket library is
  // started, and the resolver outlives the lookup.
  virtual std::unique_ptr<NameLookup> lookUp(const std::string& host, int port,
                                             ForwardTransport transport) const = 0;

  // The system's resolver (see resolver.h). Lives as long as the process.
  static const NameResolver& system();
};

}  // namespace wsengine
