// For the engine's C boundary, which lets no exception through to its caller.
#pragma once

namespace wsengine {

class Engine;

// Reports the exception being handled as "CALL: WHAT" (an error) on the report
// path of the engine that `engine` returns, or on standard error when that
// throws or the text cannot be made. Never throws. REQUIRES: called inside a
// catch handler.
void reportEscapedException(Engine& (*engine)(), const char* call) noexcept;

}  // namespace wsengine
