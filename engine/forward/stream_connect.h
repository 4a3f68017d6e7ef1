// Opening the forwarder's stream connection to the collector: a non-blocking
// socket whose connect is waited for at most kStreamConnectTimeout, or until
// the stop's drain time is over. Shared by the TCP (and TLS) and RELP
// connections.
#pragma once

#include <chrono>

#include "forward/drain_deadline.h"
#include "sockets/socket_address.h"
#include "sockets/sockets.h"

namespace wsengine {

inline constexpr std::chrono::milliseconds kStreamConnectTimeout{3000};

// Opens a non-blocking stream socket into `socket` and connects it to `to`.
// Returns 0 once connected, -1 when the wait ran out (the timeout or the
// drain time), else the socket error. On failure `socket` may hold the
// socket, for the caller to close.
int connectStream(net::SocketHandle& socket, const net::Address& to, const DrainDeadline& drain);

}  // namespace wsengine
