// The few socket operations the receive side needs, the same on POSIX and
// Winsock. Every function is safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace wsengine::net {

#if defined(_WIN32)
using SocketHandle = SOCKET;
inline constexpr SocketHandle kInvalidSocket = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
#else
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;
using PollEntry = pollfd;
#endif

// Starts the platform's socket layer (WSAStartup on Windows, nothing on
// POSIX). False when it cannot be started; `why` then says why.
bool startNetwork(std::string& why);
// Undoes one successful startNetwork().
void stopNetwork();

void closeSocket(SocketHandle socket);
// The error code of the last failed socket call on this thread.
int lastError();
// A readable text for a socket error code.
std::string errorText(int code);
bool isAddressInUse(int code);
// True for errors after which the same call may simply be tried again.
bool isTransient(int code);

bool setNonBlocking(SocketHandle socket);

// poll() / WSAPoll(): the number of ready entries, 0 on timeout, -1 on error
// (an interrupted wait counts as a timeout).
int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs);

// "IP:PORT" or "[IPv6]:PORT" of a socket address.
std::string addressText(const sockaddr* address);
// The local address a socket is bound to, as addressText() gives it.
std::string localAddressText(SocketHandle socket);

}  // namespace wsengine::net
