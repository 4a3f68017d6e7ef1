#include <windows.h>

#include "core/grace_thread.h"
#include "thread/thread_name.h"

namespace wsengine {

struct GraceThread::Native {
  std::function<void()> body;
  HANDLE handle = nullptr;  // null when no thread runs
  DWORD id = 0;
  HMODULE module = nullptr;  // the library the thread holds loaded

  // The thread holds its library loaded from before it is made until
  // FreeLibraryAndExitThread, which returns to no code of the library: the
  // library may be unmapped inside that call.
  static DWORD WINAPI threadMain(void* context) {
    auto* self = static_cast<Native*>(context);
    HMODULE module = self->module;
    nameThisThread("ws-grace");
    self->body();
    FreeLibraryAndExitThread(module, 0);
  }
};

GraceThread::GraceThread() = default;

GraceThread::~GraceThread() = default;

bool GraceThread::unloadMayJoin() { return false; }

bool GraceThread::start(std::function<void()> body) {
  if (!native_) native_ = std::make_unique<Native>();
  Native& native = *native_;
  native.body = std::move(body);
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(&Native::threadMain), &module) == 0) {
    return false;
  }
  native.module = module;
  DWORD id = 0;
  // Suspended until handle and id are set, which the thread may read at its end.
  HANDLE handle = CreateThread(nullptr, 0, &Native::threadMain, &native, CREATE_SUSPENDED, &id);
  if (handle == nullptr) {
    FreeLibrary(module);
    native.module = nullptr;
    return false;
  }
  native.handle = handle;
  native.id = id;
  ResumeThread(handle);
  return true;
}

void GraceThread::join() {
  if (!native_ || native_->handle == nullptr) return;
  WaitForSingleObject(native_->handle, INFINITE);
  abandon();
}

bool GraceThread::isCurrent() const {
  return native_ && native_->handle != nullptr && native_->id == GetCurrentThreadId();
}

void GraceThread::abandon() {
  if (!native_ || native_->handle == nullptr) return;
  CloseHandle(native_->handle);
  native_->handle = nullptr;
  native_->id = 0;
  native_->module = nullptr;
}

}  // namespace wsengine
