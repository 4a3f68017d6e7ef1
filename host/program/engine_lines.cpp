/*
 * Turns the engine's addresses and counters into one line of text each, falling back to a hint on
 * where to look when the loaded library has no control table.
 */
#include "program/engine_lines.h"

#include <optional>

#include "program/engine_access.h"

namespace wshost::program {

std::string listeningLine() {
  if (!engine::harness())
    return "engine listening on what the engine reports (" + engine::path() + ")";
  // The separator goes before every address but the first: "a" and "b" give "a, b". An empty list
  // reads "nothing".
  std::string listening;
  for (const std::string& address : engine::boundAddresses()) {
    listening += (listening.empty() ? "" : ", ") + address;
  }
  return "engine listening on " + (listening.empty() ? std::string("nothing") : listening);
}

std::string stopSummary() {
  const std::optional<wshost::engine::Counters> counters = engine::sessionCounters();
  // No value means no control table; zero counts still print as numbers.
  if (!counters) {
    return "engine stopped: its counts are in its stop record (-ml) and in "
           "wirescribe-status.json in its directory";
  }
  const wshost::engine::Counters& c = *counters;
  return "engine stopped: received " + std::to_string(c.received) + " (udp " +
         std::to_string(c.udpReceived) + ", tcp " + std::to_string(c.tcpReceived) + "), written " +
         std::to_string(c.written) + ", dropped " + std::to_string(c.dropped) + ", forwarded " +
         std::to_string(c.forwarded) + ", not forwarded " + std::to_string(c.forwardDropped);
}

}  // namespace wshost::program
