#include "receive/net.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>
#endif

namespace wsengine::net {

#if defined(_WIN32)

bool startNetwork(std::string& why) {
  WSADATA data;
  const int result = WSAStartup(MAKEWORD(2, 2), &data);
  if (result != 0) {
    why = "WSAStartup failed: " + errorText(result);
    return false;
  }
  return true;
}

void stopNetwork() { WSACleanup(); }

void closeSocket(SocketHandle socket) { ::closesocket(socket); }

int lastError() { return WSAGetLastError(); }

std::string errorText(int code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result;
  if (length > 0 && text != nullptr) {
    result.assign(text, length);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.')) {
      result.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  if (result.empty()) result = "error";
  return result + " (" + std::to_string(code) + ")";
}

bool isAddressInUse(int code) { return code == WSAEADDRINUSE; }

bool isTransient(int code) {
  return code == WSAEINTR || code == WSAEWOULDBLOCK || code == WSAECONNRESET ||
         code == WSAECONNABORTED || code == WSAEMSGSIZE || code == WSAENETRESET;
}

bool setNonBlocking(SocketHandle socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs) {
  const int ready = WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
  if (ready == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) return 0;
  return ready == SOCKET_ERROR ? -1 : ready;
}

#else

bool startNetwork(std::string& /*why*/) { return true; }

void stopNetwork() {}

void closeSocket(SocketHandle socket) { ::close(socket); }

int lastError() { return errno; }

std::string errorText(int code) { return std::generic_category().message(code); }

bool isAddressInUse(int code) { return code == EADDRINUSE; }

bool isTransient(int code) {
  return code == EINTR || code == EAGAIN || code == EWOULDBLOCK || code == ECONNABORTED ||
         code == ECONNREFUSED || code == EPROTO || code == ECONNRESET;
}

bool setNonBlocking(SocketHandle socket) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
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
