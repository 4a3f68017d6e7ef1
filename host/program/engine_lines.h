// The lines the host prints about the real engine whatever --quiet hides:
// where it listens, and at the end what it received and what became of it,
// summed over every run of the session.
#pragma once

#include <string>

#include "engine/engine_control.h"

namespace wshost::program {

// "engine listening on udp://127.0.0.1:40123, tcp://127.0.0.1:40124", or
// "engine listening on nothing" when no run is bound.
std::string listeningLine();

// "engine stopped: received R (udp U, tcp T), written W, dropped D,
// forwarded F, not forwarded N".
std::string stopSummary(const engine::Counters& counters);

// The runs that ended plus the one still running, if any.
engine::Counters sessionCounters();

}  // namespace wshost::program
