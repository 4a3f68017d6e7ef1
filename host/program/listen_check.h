// The listen addresses of the real engine, checked before anything starts:
// a malformed one would otherwise be found by the engine's start alone, and
// the host would run on, listening on nothing.
#pragma once

#include <optional>
#include <string>

namespace wshost::program {

// Throws BadInput when the addresses the engine would listen on are not a
// comma-separated list of udp://HOST:PORT and tcp://HOST:PORT entries (the
// engine's own parser judges them): `option` (--listen) when given, else
// `variable` (WIRESCRIBE_LISTEN) when set. Neither: the engine's default,
// which is sound. Whether a HOST resolves is left to the engine's start.
void checkListenAddresses(const std::optional<std::string>& option, const char* variable);

}  // namespace wshost::program
