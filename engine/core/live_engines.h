// Every Engine alive in the library (or program) that holds this code. When
// that library is unloaded, or the process exits, its static destructors end
// the restart grace of each at once, so that no grace thread is left to run
// code that is no longer there. Safe for concurrent use.
#pragma once

#include <mutex>
#include <vector>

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

  std::mutex mutex_;
  std::vector<Engine*> engines_;  // protected by mutex_
};

}  // namespace wsengine
