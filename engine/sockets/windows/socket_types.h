// The socket seam's platform types on Windows: the handle, the poll entry and
// the Winsock 2 headers every seam header relies on. Picked by the build
// (the include folder of the platform), so no header above it tests a
// platform.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace wsengine::net {

using SocketHandle = SOCKET;
inline constexpr SocketHandle kInvalidSocket = INVALID_SOCKET;
// One entry of pollSockets(): fd, events (POLLIN, POLLOUT), revents.
using PollEntry = WSAPOLLFD;

}  // namespace wsengine::net
