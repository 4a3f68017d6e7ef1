#include "thread/thread_name.h"

#include <pthread.h>

namespace wsengine {

void nameThisThread(const char* name) noexcept {
  // pthread_setname_np refuses a name longer than the limit instead of
  // cutting it.
  char kept[kMaxThreadNameLength + 1] = {};
  for (std::size_t i = 0; i < kMaxThreadNameLength && name[i] != '\0'; ++i) kept[i] = name[i];
  (void)pthread_setname_np(pthread_self(), kept);
}

}  // namespace wsengine
