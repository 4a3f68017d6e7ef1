// Test and host controls of the logging engine library. The module never
// includes this header. By default the library only journals the four engine
// calls and returns injected codes; with useRealEngine(true) each call is
// also made on a real engine, whose results the injections replace.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/wirescribe_core.h"

namespace wshost::engine {

// The next WirescribeCore_Start / WirescribeCore_GetExitCode returns `code`;
// without an injection they return 0 (or the real engine's result).
WIRESCRIBE_CORE_API void injectStartResult(int code);
WIRESCRIBE_CORE_API void injectExitCode(int code);

// The options copied by the last WirescribeCore_SetParameters.
WIRESCRIBE_CORE_API std::vector<std::string> arguments();
// True between a start that returned 0 and the next stop.
WIRESCRIBE_CORE_API bool running();

// No injections, no options, not running.
WIRESCRIBE_CORE_API void reset();

// Makes the four calls drive the real engine too (from the next call on).
WIRESCRIBE_CORE_API void useRealEngine(bool on);

// Where the real engine listens from its next start, as
// "udp://HOST:PORT,tcp://HOST:PORT"; empty: WIRESCRIBE_LISTEN, else the default.
WIRESCRIBE_CORE_API void setListenAddresses(const std::string& addresses);

// Receives the real engine's reports from its next start (severity 0 info,
// 1 warning, 2 error); an empty function sends them to standard error. Called
// from the engine's threads; must not call back into this library.
WIRESCRIBE_CORE_API void setReportSink(std::function<void(int, const std::string&)> sink);

// The addresses the real engine's run is bound to ("udp://127.0.0.1:40123"),
// so an ephemeral port can be read; empty when it does not run.
WIRESCRIBE_CORE_API std::vector<std::string> boundAddresses();

// How the real engine forwards from its next start: "udp", "tcp", "relp" or "tls"; empty:
// WIRESCRIBE_FORWARD_TRANSPORT, else UDP.
WIRESCRIBE_CORE_API void setForwardTransport(const std::string& transport);

struct Counters {
  std::uint64_t received = 0;        // messages taken off the sockets
  std::uint64_t udpReceived = 0;     // of them, datagrams
  std::uint64_t tcpReceived = 0;     // of them, messages of TCP connections
  std::uint64_t connections = 0;     // TCP connections accepted
  std::uint64_t badFrames = 0;       // connections closed for a bad frame
  std::uint64_t written = 0;         // records written to the files
  std::uint64_t dropped = 0;         // records the writer dropped
  std::uint64_t forwarded = 0;       // records handed whole to the collector
  std::uint64_t forwardQueued = 0;   // records waiting to be forwarded
  std::uint64_t forwardDropped = 0;  // records not forwarded, every cause together
};
// Of the real engine's run going on, or of its last run.
WIRESCRIBE_CORE_API Counters counters();
// Summed over every real run that has ended since the library was loaded.
WIRESCRIBE_CORE_API Counters endedRunsCounters();
// The runs that ended plus the one still running, if any.
WIRESCRIBE_CORE_API Counters sessionCounters();

}  // namespace wshost::engine
