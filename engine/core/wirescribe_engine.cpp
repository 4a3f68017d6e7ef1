// The engine library as shipped: the four WirescribeCore_* functions over one
// engine for the whole process.
#include "core/engine.h"
#include "wirescribe_core.h"

namespace {

wsengine::Engine& engine() {
  // Never destroyed: threads of a run may outlive static destruction order.
  static wsengine::Engine* const instance = new wsengine::Engine();
  return *instance;
}

}  // namespace

extern "C" {

void WirescribeCore_SetParameters(const char* const* argv, int argc) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  engine().setParameters(std::move(arguments));
}

int WirescribeCore_Start(void) { return engine().start(); }

void WirescribeCore_Stop(void) { engine().stop(); }

int WirescribeCore_GetExitCode(void) { return engine().exitCode(); }

}  // extern "C"
