// Socket addresses and their text, the same on every platform. Plain values
// and functions, safe to use from any thread.
#pragma once

#include <string>

#include "sockets/sockets.h"

namespace wsengine::net {

// "IP:PORT" or "[IPv6]:PORT" of a socket address; "?" for another family.
// Fast for IPv4 (formatted by hand): it runs for each new sender on the
// receive path.
std::string addressText(const sockaddr* address);
// The local address a socket is bound to, as addressText() gives it; "?"
// when unknown.
std::string localAddressText(SocketHandle socket);

// One socket address (IPv4 or IPv6) with its port.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
  // As addressText() gives it.
  std::string text() const { return addressText(raw()); }
  // Same family, address and port (and IPv6 scope).
  bool operator==(const Address& other) const;
  bool operator!=(const Address& other) const { return !(*this == other); }
};

}  // namespace wsengine::net
