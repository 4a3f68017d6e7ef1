// Every Engine alive in the library (or program) that holds this code. When
// that library is unloaded, or the process exits, its static destructors end
// the restart grace of each at once, so that no grace thread is left to run
// code that is no longer there. Safe for concurrent use.
#pragma once

#include <vector>

#include "sync/mutex.h"

namespace wsengine {

class Engine;

class LiveEngines {
 public:
  // REQUIRES: `engine` is not destroyed before remove(engine). May throw std::bad_alloc.
  static void add(Engine* engine);
  static void remove(Engine* engine) noexcept;

  LiveEngines(const LiveEngines&) = delete;
  LiveEngines& operator=(const LiveEngines&) = delete;

 private:
  LiveEngines() = default;
  // Ends the grace of every engine still alive.
  ~LiveEngines();
  static LiveEngines& instance();

  Mutex mutex_;
  std::vector<Engine*> engines_ WS_GUARDED_BY(mutex_);
};

}  // namespace wsengine
