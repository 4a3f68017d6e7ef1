#include "receive/process_resources.h"

namespace wsengine {

// Windows bounds sockets by memory, not by a descriptor limit.
std::size_t descriptorLimit() { return 0; }

// The process heap gives large freed blocks back by itself.
void returnFreeMemory() {}

}  // namespace wsengine
