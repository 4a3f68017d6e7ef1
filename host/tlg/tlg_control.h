// Test and host controls of the diagnostics stand-in. The module never
// includes this header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/tlg.h"

namespace wshost::tlg {

// Turns one trace level on or off.
TLG_API void setLevel(int level, bool on);
// Levels 1..highest on, every other level off; 0 turns tracing off.
TLG_API void enableLevels(int highest);

// Calls since the last reset, for checking that an off level costs one
// trace_enabled call and nothing else.
TLG_API std::int64_t traceEnabledCalls();
TLG_API std::int64_t messageCalls();

// Called by tlg_trc_msg on the caller's thread with the record's finished
// text, before the message value is made; what it throws leaves tlg_trc_msg,
// as a failure of the service would. Empty to remove.
TLG_API void onMessage(std::function<void(const std::string& text)> hook);

// Levels 1 and 2 on, counters at zero, no hook.
TLG_API void reset();

}  // namespace wshost::tlg
