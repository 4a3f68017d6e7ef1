// The one line a live host prints at stop: what the engine received and what
// became of it, summed over every run of the session.
#pragma once

#include <string>

#include "engine/engine_control.h"

namespace wshost::program {

// "engine stopped: received R (udp U, tcp T), written W, dropped D,
// forwarded F, not forwarded N".
std::string stopSummary(const engine::Counters& counters);

// The runs that ended plus the one still running, if any.
engine::Counters sessionCounters();

}  // namespace wshost::program
