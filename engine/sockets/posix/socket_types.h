// The socket seam's platform types on POSIX: the handle, the poll entry and
// the BSD socket headers every seam header relies on. Picked by the build
// (the include folder of the platform), so no header above it tests a
// platform.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace wsengine::net {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;
// One entry of pollSockets(): fd, events (POLLIN, POLLOUT), revents.
using PollEntry = pollfd;

}  // namespace wsengine::net
