#include "config/environment.h"

#include <cstdlib>

namespace wsengine {

VariableLookup processEnvironment() {
  // getenv is not required to be safe against setenv; see the REQUIRES line.
  return [](const char* name) { return std::getenv(name); };  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace wsengine
