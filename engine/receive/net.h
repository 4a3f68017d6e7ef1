// The socket operations only the receive side needs, over the shared basics,
// the same on POSIX and Winsock. Every function is safe to call from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sockets/sockets.h"

#if !defined(_WIN32)
#include <poll.h>
#endif

namespace wsengine::net {

#if defined(_WIN32)
using PollEntry = WSAPOLLFD;
#else
using PollEntry = pollfd;
#endif

bool isAddressInUse(int code);
// True for errors after which the same call may simply be tried again.
bool isTransient(int code);

// poll() / WSAPoll(): the number of ready entries, 0 on timeout, -1 on error
// (an interrupted wait counts as a timeout).
int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs);

// "IP:PORT" or "[IPv6]:PORT" of a socket address.
std::string addressText(const sockaddr* address);
// The local address a socket is bound to, as addressText() gives it.
std::string localAddressText(SocketHandle socket);

}  // namespace wsengine::net
