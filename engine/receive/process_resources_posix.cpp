#include "receive/process_resources.h"

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <limits>

namespace wsengine {

std::size_t descriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  if (limit.rlim_cur > std::numeric_limits<std::size_t>::max()) return 0;
  return static_cast<std::size_t>(limit.rlim_cur);
}

void returnFreeMemory() {
#if defined(__GLIBC__)
  // glibc keeps freed chunks of every thread's arena; this gives their whole
  // pages back.
  (void)malloc_trim(0);
#endif
}

}  // namespace wsengine
