#include "records/process_identity.h"

#include <unistd.h>

namespace wsengine {

unsigned long currentProcessId() noexcept { return static_cast<unsigned long>(getpid()); }

std::string localHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace wsengine
