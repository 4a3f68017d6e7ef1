// Small helpers the bench programs share: a "HOST:PORT" text as an IPv4
// socket address, wall-clock time in nanoseconds, and an exit with a message.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace wsbench {

// Parses "A.B.C.D:PORT" into `out`; false (with `out` untouched) when the text
// is not a dotted IPv4 address followed by a port in 0..65535.
bool parseEndpoint(const std::string& text, sockaddr_in& out);

// Nanoseconds since the epoch (CLOCK_REALTIME), comparable with file times.
std::int64_t wallNanos();

// Prints "PROGRAM: MESSAGE" (with errno's text when `withErrno`) to stderr and
// exits with `status`.
[[noreturn]] void die(const char* program, const std::string& message, bool withErrno,
                      int status = 1);

}  // namespace wsbench
