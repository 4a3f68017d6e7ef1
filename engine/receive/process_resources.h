// What the process may hold and what it gives back, for the receive threads'
// bounds. One implementation file per platform lies behind it, chosen by the
// build. Safe to call from any thread.
#pragma once

#include <cstddef>

namespace wsengine {

// The descriptors the process may have open at once (RLIMIT_NOFILE's soft
// limit); 0 when there is no such limit or it is not known.
std::size_t descriptorLimit();

// Hands memory that the allocator keeps free back to the system, where the
// allocator allows it, so that the resident size falls after many buffers
// were freed; does nothing elsewhere.
void returnFreeMemory();

}  // namespace wsengine
