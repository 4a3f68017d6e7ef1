// How a connected TCP socket tells that its peer is gone or has not taken
// what was sent: the kernel's dead-link detection and its count of bytes
// the peer has not acknowledged. Plain functions, safe to call from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "socket_types.h"

namespace wsengine::net {

// The kernel's limits that detectDeadLink() sets for a bound: unacknowledged
// data is given up after boundSeconds; an idle connection is probed after
// idleSeconds, every intervalSeconds, and given up after `probes` unanswered
// ones, so idleSeconds + probes * intervalSeconds is at most boundSeconds.
struct DeadLinkTimes {
  int boundSeconds = 0;  // the bound in whole seconds, rounded up, at least 2
  int idleSeconds = 0;
  int intervalSeconds = 0;
  int probes = 0;
};
DeadLinkTimes deadLinkTimes(std::chrono::milliseconds bound);

// Asks the kernel to give the connection up once its peer has stayed silent
// for about `bound`: sent data unacknowledged for `bound` (TCP_USER_TIMEOUT
// where the system has it, TCP_MAXRT on Windows), and on an idle connection
// keepalive probes that start after half of `bound` and give up by its end.
// The next send or read then fails (ETIMEDOUT). Whole seconds, at least 2 s.
// False when the system took none of it (the connection still works, with
// the system's own, much longer, limits).
bool detectDeadLink(SocketHandle socket, std::chrono::milliseconds bound);

// The bytes written to the socket that the peer's TCP has not acknowledged
// (still unsent or sent and unacknowledged), also after the connection broke:
// exact where the system tells (Linux, SIOCOUTQ); elsewhere the socket's
// send buffer size, a bound on what the kernel may still hold. -1 when
// neither can be told.
std::int64_t unacknowledgedBytes(SocketHandle socket);

}  // namespace wsengine::net
