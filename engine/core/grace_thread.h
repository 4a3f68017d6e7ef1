// The thread that ends a restart grace. On Windows it keeps the library that
// holds this code loaded while it runs and lets go of it as its very last act,
// so an unload during the grace is put off until the thread has ended. On
// POSIX an unload joins it instead (see LiveEngines). Not safe for concurrent
// use: its owner serialises every call. One implementation file per platform,
// chosen by the build.
#pragma once

#include <functional>
#include <memory>

namespace wsengine {

class GraceThread {
 public:
  GraceThread();
  // REQUIRES: join() or abandon() was called since the last start().
  ~GraceThread();
  GraceThread(const GraceThread&) = delete;
  GraceThread& operator=(const GraceThread&) = delete;

  // True where an unload of the library may wait for the thread (POSIX);
  // false where it must never wait, because under the loader lock the
  // thread could not end (Windows): the thread holds the library instead.
  static bool unloadMayJoin();

  // Runs `body` on a new thread. False when no thread could be made; nothing
  // runs then. `body` must not throw. Throws std::bad_alloc (nothing runs
  // then). REQUIRES: no thread of an earlier start is left unjoined.
  bool start(std::function<void()> body);
  // Returns once the thread has ended; at once when none was started.
  // REQUIRES: not called on the thread itself, nor (Windows) under the loader lock.
  void join();
  // True when the caller is the thread.
  bool isCurrent() const;
  // Lets go of the thread without waiting for it (Windows: its handle is closed).
  void abandon();

 private:
  // The platform's thread; made by the first start() and kept until the
  // GraceThread is destroyed, since an abandoned thread may still read it.
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace wsengine
