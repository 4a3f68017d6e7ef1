#include "sockets/socket_address.h"

#include <cstring>

namespace wsengine::net {

std::string addressText(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    const auto* b = reinterpret_cast<const unsigned char*>(&v4->sin_addr);
    char text[24];
    std::size_t at = 0;
    auto put = [&](unsigned value) {
      char digits[5];
      std::size_t count = 0;
      do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
      } while (value != 0);
      while (count != 0) text[at++] = digits[--count];
    };
    for (int i = 0; i < 4; ++i) {
      put(b[i]);
      text[at++] = i < 3 ? '.' : ':';
    }
    put(ntohs(v4->sin_port));
    return std::string(text, at);
  }
  if (address->sa_family == AF_INET6) {
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (getnameinfo(address, sizeof(sockaddr_in6), host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      return std::string("[") + host + "]:" + port;
    }
  }
  return "?";
}

std::string localAddressText(SocketHandle socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  return addressText(reinterpret_cast<const sockaddr*>(&address));
}

bool Address::operator==(const Address& other) const {
  if (family() != other.family()) return false;
  if (family() == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    const auto* b = reinterpret_cast<const sockaddr_in*>(&other.storage);
    return a->sin_port == b->sin_port &&
           std::memcmp(&a->sin_addr, &b->sin_addr, sizeof a->sin_addr) == 0;
  }
  if (family() == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    const auto* b = reinterpret_cast<const sockaddr_in6*>(&other.storage);
    return a->sin6_port == b->sin6_port && a->sin6_scope_id == b->sin6_scope_id &&
           std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
  }
  return length == other.length &&
         std::memcmp(&storage, &other.storage, static_cast<std::size_t>(length)) == 0;
}

}  // namespace wsengine::net
