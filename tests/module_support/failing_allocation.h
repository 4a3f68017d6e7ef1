// Fails one chosen allocation on the thread that arms it. The binary that
// compiles failing_allocation.cpp replaces operator new and delete for its
// whole process with ones that can fail that way, so it is a binary of its
// own.
#pragma once

namespace wstest {

// True while the next allocation on this thread is armed to fail: set it to
// make that allocation throw std::bad_alloc; it is cleared when one did.
extern thread_local bool failNextAllocation;

}  // namespace wstest
