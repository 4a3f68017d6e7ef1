#include "core/live_engines.h"

#include <algorithm>

#include "core/engine.h"

namespace wsengine {

LiveEngines& LiveEngines::instance() {
  // Made by the first engine, so destroyed after every engine of static
  // storage duration and with the code of this library (dlclose, exit).
  static LiveEngines engines;
  return engines;
}

void LiveEngines::add(Engine* engine) {
  LiveEngines& self = instance();
  const MutexLock guard(self.mutex_);
  self.engines_.push_back(engine);
}

void LiveEngines::remove(Engine* engine) noexcept {
  LiveEngines& self = instance();
  const MutexLock guard(self.mutex_);
  self.engines_.erase(std::remove(self.engines_.begin(), self.engines_.end(), engine),
                      self.engines_.end());
}

LiveEngines::~LiveEngines() {
  const MutexLock guard(mutex_);
  for (Engine* engine : engines_) engine->endGraceAtUnload();
}

}  // namespace wsengine
