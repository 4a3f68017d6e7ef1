// The engine library as shipped: the four WirescribeCore_* functions over one
// engine for the whole process. No exception leaves them: the caller is C, in
// another module.
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/escaped_exception.h"
#include "core/exit_codes.h"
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
  try {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv != nullptr; ++i) {
      arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    engine().setParameters(std::move(arguments));
  } catch (...) {
    wsengine::reportEscapedException(engine,
                                     "WirescribeCore_SetParameters: the options are not taken");
    // The engine exists once a call has made it; before, no options were set.
    try {
      engine().optionsNotTaken();
    } catch (...) {
      // No engine: the next call makes one with no options set.
    }
  }
}

int WirescribeCore_Start(void) {
  try {
    return engine().start();
  } catch (...) {
    // Out of memory (or threads) before the receive threads run: the run
    // could not be brought up, and nothing of it runs.
    wsengine::reportEscapedException(engine, "WirescribeCore_Start: the run is not started");
    return wsengine::EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED;
  }
}

void WirescribeCore_Stop(void) {
  try {
    engine().stop();
  } catch (...) {
    wsengine::reportEscapedException(engine, "WirescribeCore_Stop");
  }
}

int WirescribeCore_GetExitCode(void) {
  try {
    return engine().exitCode();
  } catch (...) {
    wsengine::reportEscapedException(engine, "WirescribeCore_GetExitCode");
    return wsengine::EXIT_CODE_OK;
  }
}

}  // extern "C"
