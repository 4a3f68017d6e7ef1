#include <windows.h>

#include "core/grace_thread.h"

namespace wsengine {

// The thread holds its library loaded from before it is made until
// FreeLibraryAndExitThread, which returns to no code of the library: the
// library may be unmapped inside that call.
unsigned long __stdcall GraceThread::threadMain(void* context) {
  auto* self = static_cast<GraceThread*>(context);
  auto* module = static_cast<HMODULE>(self->module_);
  self->body_();
  FreeLibraryAndExitThread(module, 0);
}

bool GraceThread::start(std::function<void()> body) {
  body_ = std::move(body);
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(&GraceThread::threadMain), &module) == 0) {
    return false;
  }
  module_ = module;
  DWORD id = 0;
  // Suspended until handle_ and id_ are set, which the thread may read at its end.
  HANDLE handle = CreateThread(nullptr, 0, &GraceThread::threadMain, this, CREATE_SUSPENDED, &id);
  if (handle == nullptr) {
    FreeLibrary(module);
    module_ = nullptr;
    return false;
  }
  handle_ = handle;
  id_ = id;
  ResumeThread(handle);
  return true;
}

void GraceThread::join() {
  if (handle_ == nullptr) return;
  WaitForSingleObject(handle_, INFINITE);
  abandon();
}

bool GraceThread::isCurrent() const { return handle_ != nullptr && id_ == GetCurrentThreadId(); }

void GraceThread::abandon() {
  if (handle_ == nullptr) return;
  CloseHandle(handle_);
  handle_ = nullptr;
  id_ = 0;
  module_ = nullptr;
}

}  // namespace wsengine
