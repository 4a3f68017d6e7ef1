// The lines the host prints about the real engine whatever --quiet hides:
// where it listens, and at the end what it received and what became of it,
// summed over every run of the session.
#pragma once

#include <string>

namespace wshost::program {

// "engine listening on udp://127.0.0.1:40123, tcp://127.0.0.1:40124", or
// "engine listening on nothing" when no run is bound; with the shipped
// engine, which names its addresses itself, "engine listening on what the
// engine reports (PATH)".
std::string listeningLine();

// "engine stopped: received R (udp U, tcp T), written W, dropped D,
// forwarded F, not forwarded N"; with the shipped engine, where its counts are.
std::string stopSummary();

}  // namespace wshost::program
