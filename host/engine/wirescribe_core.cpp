// Logging engine stand-in: copies the options it is given, records each call
// in the journal and returns injected codes.
#include <mutex>
#include <optional>

#include "engine/engine_control.h"
#include "journal/journal.h"

namespace {

using wshost::field;

struct State {
  std::mutex mutex;
  std::vector<std::string> arguments;
  std::optional<int> startResult;
  std::optional<int> exitCode;
  bool running = false;
};

State& state() {
  static State* const instance = new State();
  return *instance;
}

}  // namespace

extern "C" {

void WirescribeCore_SetParameters(const char* const* argv, int argc) {
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.mutex);
  s.arguments.clear();
  for (int i = 0; i < argc; ++i) s.arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  wshost::Journal::instance().record("engine", "SetParameters",
                                     {field("argc", argc), field("argv", s.arguments)});
}

int WirescribeCore_Start(void) {
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.mutex);
  const int result = s.startResult.value_or(0);
  s.startResult.reset();
  s.running = result == 0;
  wshost::Journal::instance().record("engine", "Start", {field("result", result)});
  return result;
}

void WirescribeCore_Stop(void) {
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.mutex);
  s.running = false;
  wshost::Journal::instance().record("engine", "Stop");
}

int WirescribeCore_GetExitCode(void) {
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.mutex);
  const int result = s.exitCode.value_or(0);
  s.exitCode.reset();
  wshost::Journal::instance().record("engine", "GetExitCode", {field("result", result)});
  return result;
}

}  // extern "C"

namespace wshost::engine {

void injectStartResult(int code) {
  const std::lock_guard<std::mutex> guard(state().mutex);
  state().startResult = code;
}

void injectExitCode(int code) {
  const std::lock_guard<std::mutex> guard(state().mutex);
  state().exitCode = code;
}

std::vector<std::string> arguments() {
  const std::lock_guard<std::mutex> guard(state().mutex);
  return state().arguments;
}

bool running() {
  const std::lock_guard<std::mutex> guard(state().mutex);
  return state().running;
}

void reset() {
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.mutex);
  s.arguments.clear();
  s.startResult.reset();
  s.exitCode.reset();
  s.running = false;
}

}  // namespace wshost::engine
