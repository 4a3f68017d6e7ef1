#include "records/process_identity.h"

#include <windows.h>

namespace wsengine {

unsigned long currentProcessId() noexcept { return GetCurrentProcessId(); }

std::string localHostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (GetComputerNameA(name, &size) == 0) return {};
  return std::string(name, size);
}

}  // namespace wsengine
