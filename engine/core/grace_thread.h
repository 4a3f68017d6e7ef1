// The thread that ends a restart grace. On Windows it keeps the library that
// holds this code loaded while it runs and lets go of it as its very last act,
// so an unload during the grace is put off until the thread has ended. On
// POSIX an unload joins it instead (see LiveEngines). Not safe for concurrent
// use: its owner serialises every call.
#pragma once

#include <functional>

#if !defined(_WIN32)
#include <thread>
#endif

namespace wsengine {

class GraceThread {
 public:
  GraceThread() = default;
  // REQUIRES: join() or abandon() was called since the last start().
  ~GraceThread() = default;
  GraceThread(const GraceThread&) = delete;
  GraceThread& operator=(const GraceThread&) = delete;

  // Runs `body` on a new thread. False when no thread could be made; nothing
  // runs then. `body` must not throw. REQUIRES: no thread of an earlier start
  // is left unjoined.
  bool start(std::function<void()> body);
  // Returns once the thread has ended; at once when none was started.
  // REQUIRES: not called on the thread itself, nor (Windows) under the loader lock.
  void join();
  // True when the caller is the thread.
  bool isCurrent() const;
  // Lets go of the thread without waiting for it (Windows: its handle is closed).
  void abandon();

 private:
  std::function<void()> body_;
#if defined(_WIN32)
  static unsigned long __stdcall threadMain(void* context);
  void* handle_ = nullptr;  // HANDLE of the thread; null when none
  unsigned long id_ = 0;
  void* module_ = nullptr;  // HMODULE the thread holds loaded
#else
  std::thread thread_;
#endif
};

}  // namespace wsengine
