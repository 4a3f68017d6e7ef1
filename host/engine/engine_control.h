// Test and host controls of the logging engine stand-in. The module never
// includes this header.
#pragma once

#include <string>
#include <vector>

#include "platform/wirescribe_core.h"

namespace wshost::engine {

// The next WirescribeCore_Start / WirescribeCore_GetExitCode returns `code`;
// without an injection they return 0.
WIRESCRIBE_CORE_API void injectStartResult(int code);
WIRESCRIBE_CORE_API void injectExitCode(int code);

// The options copied by the last WirescribeCore_SetParameters.
WIRESCRIBE_CORE_API std::vector<std::string> arguments();
// True between a start that returned 0 and the next stop.
WIRESCRIBE_CORE_API bool running();

// No injections, no options, not running.
WIRESCRIBE_CORE_API void reset();

}  // namespace wshost::engine
