// Who the engine runs as, for its own records and its lock file: the process
// id and the machine's name. One file per platform behind it, chosen by the
// build. Both are safe to call from any thread.
#pragma once

#include <string>

namespace wsengine {

// The id of the process the engine runs in.
unsigned long currentProcessId() noexcept;

// The machine's name as the system gives it; empty when it cannot be read.
// Throws std::bad_alloc only.
std::string localHostName();

}  // namespace wsengine
