// Where the engine's WIRESCRIBE_* variables come from: a lookup by name, the
// process environment by default, any map in tests and hosts.
#pragma once

#include <functional>

namespace wsengine {

// The text of the variable `name`, or nullptr when it is not set. The text
// need stay valid only until the next call.
using VariableLookup = std::function<const char*(const char* name)>;

// The process environment. REQUIRES: no thread changes the environment while
// the lookup is used (the engine reads its configuration at start only).
VariableLookup processEnvironment();

}  // namespace wsengine
