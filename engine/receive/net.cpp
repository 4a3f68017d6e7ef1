#include "receive/net.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#endif

namespace wsengine::net {

#if defined(_WIN32)

bool isAddressInUse(int code) { return code == WSAEADDRINUSE; }

bool isTransient(int code) {
  return code == WSAEINTR || code == WSAEWOULDBLOCK || code == WSAECONNRESET ||
         code == WSAECONNABORTED || code == WSAEMSGSIZE || code == WSAENETRESET;
}

int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs) {
  const int ready = WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
  if (ready == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) return 0;
  return ready == SOCKET_ERROR ? -1 : ready;
}

#else

bool isAddressInUse(int code) { return code == EADDRINUSE; }

bool isTransient(int code) {
  return code == EINTR || code == EAGAIN || code == EWOULDBLOCK || code == ECONNABORTED ||
         code == ECONNREFUSED || code == EPROTO || code == ECONNRESET;
}

int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs) {
  const int ready = ::poll(entries, static_cast<nfds_t>(count), timeoutMs);
  if (ready < 0 && errno == EINTR) return 0;
  return ready;
}

#endif

std::string addressText(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    const auto* b = reinterpret_cast<const unsigned char*>(&v4->sin_addr);
    // By hand: this runs for each new sender on the receive path.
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

}  // namespace wsengine::net
