// Waiting for sockets to become ready, the same contract on every platform.
// Plain functions, safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>

#include "sockets/sockets.h"

namespace wsengine::net {

// Waits at most `timeoutMs` (-1: without limit) until one of `entries` is
// ready for its events (POLLIN, POLLOUT); sets each entry's revents. The
// number of ready entries, 0 on timeout, -1 on error, lastError() then says
// why. An interrupted wait counts as a timeout.
int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs);

enum class WaitResult { Ready, Timeout, Failed };
// Waits at most `timeout` until `socket` can take more bytes, or until its
// non-blocking connect() has ended (either way: pendingError() says which).
// Failed: lastError() says why.
WaitResult waitWritable(SocketHandle socket, std::chrono::milliseconds timeout);

}  // namespace wsengine::net
