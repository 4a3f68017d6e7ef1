// The engine library as shipped: the four WirescribeCore_* functions over one
// engine for the whole process. No exception leaves them: the caller is C, in
// another module.
#include <exception>
#include <new>
#include <string>

#include "core/engine.h"
#include "core/exit_codes.h"
#include "wirescribe_core.h"

namespace {

wsengine::Engine& engine() {
  // Never destroyed: threads of a run may outlive static destruction order.
  static wsengine::Engine* const instance = new wsengine::Engine();
  return *instance;
}

// Reports the exception being handled, which `call` did not let through.
void reportEscaped(const char* call) noexcept {
  const char* what = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  try {
    engine().report(wsengine::Severity::Error, std::string(call) + ": " + what);
  } catch (...) {
    // No engine (or no memory for the text): the default report path.
    wsengine::ReportPath().report(wsengine::Severity::Error, call);
  }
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
    reportEscaped("WirescribeCore_SetParameters: the options are not taken");
  }
}

int WirescribeCore_Start(void) {
  try {
    return engine().start();
  } catch (...) {
    // Out of memory (or threads) before the receive threads run: the run
    // could not be brought up, and nothing of it runs.
    reportEscaped("WirescribeCore_Start: the run is not started");
    return wsengine::EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED;
  }
}

void WirescribeCore_Stop(void) {
  try {
    engine().stop();
  } catch (...) {
    reportEscaped("WirescribeCore_Stop");
  }
}

int WirescribeCore_GetExitCode(void) {
  try {
    return engine().exitCode();
  } catch (...) {
    reportEscaped("WirescribeCore_GetExitCode");
    return wsengine::EXIT_CODE_OK;
  }
}

}  // extern "C"
