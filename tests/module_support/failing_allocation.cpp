/*
 * Serves the replaced operator new forms from one malloc-based function and the delete forms with
 * free, so both sides use the same heap. The flag is per thread, so arming it leaves other
 * threads' allocations alone.
 */
#include "module_support/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace wstest {

thread_local bool failNextAllocation = false;

}  // namespace wstest

namespace {

void* allocate(std::size_t size) {
  if (wstest::failNextAllocation) {
    // Cleared before the throw, so later allocations, such as those made while handling the
    // exception, are not failed too.
    wstest::failNextAllocation = false;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for exhaustion, so a zero size asks for 1 byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
