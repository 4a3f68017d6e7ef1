#include "thread/thread_name.h"

#include <windows.h>

namespace wsengine {
namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription came with Windows 10, version 1607: it is looked up
// at run time, so that the engine still loads on the Windows before it.
SetThreadDescriptionFunction findSetThreadDescription() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  // Through a function type without arguments: GCC's cast check passes that one.
  return reinterpret_cast<SetThreadDescriptionFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
}

}  // namespace

void nameThisThread(const char* name) noexcept {
  static const SetThreadDescriptionFunction setDescription = findSetThreadDescription();
  if (setDescription == nullptr) return;
  wchar_t wide[kMaxThreadNameLength + 1] = {};
  for (std::size_t i = 0; i < kMaxThreadNameLength && name[i] != '\0'; ++i) {
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
  }
  (void)setDescription(GetCurrentThread(), wide);
}

}  // namespace wsengine
