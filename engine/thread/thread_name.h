// Names the calling thread, so that `top -H`, `ps -L`, /proc/PID/task/*/comm
// and a debugger tell the engine's threads apart. Safe to call from any
// thread, at any time, as often as wanted.
#pragma once

#include <cstddef>

namespace wsengine {

// The longest name every platform keeps whole (Linux's limit); a longer one
// is cut to this many characters.
inline constexpr std::size_t kMaxThreadNameLength = 15;

// Gives the calling thread `name` (ASCII). Never throws and never fails
// visibly: where the system cannot name threads (a Windows older than 10,
// version 1607, which lacks SetThreadDescription), it does nothing.
// REQUIRES: `name` is not null.
void nameThisThread(const char* name) noexcept;

}  // namespace wsengine
