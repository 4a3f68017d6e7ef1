// The harness's engine library tells itself apart from the shipped engine by
// one more export, WsHostEngine_Controls: a program that loads whichever
// engine library the module imports looks it up and, when it is there, drives
// the engine through the table of controls it returns (the functions of
// engine_control.h). The shipped engine has no such export.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/engine_control.h"
#include "platform/wirescribe_core.h"

namespace wshost::engine {

struct ControlTable {
  void (*injectStartResult)(int code);
  void (*injectExitCode)(int code);
  void (*useRealEngine)(bool on);
  void (*setListenAddresses)(const std::string& addresses);
  void (*setForwardTransport)(const std::string& transport);
  void (*setReportSink)(std::function<void(int, const std::string&)> sink);
  std::vector<std::string> (*boundAddresses)();
  Counters (*sessionCounters)();
};

// The name a program looks the export up by.
inline constexpr const char* kControlTableExport = "WsHostEngine_Controls";

using ControlTableFunction = const ControlTable* (*)();

}  // namespace wshost::engine

extern "C" {

// The controls of this engine library; the same table on every call.
WIRESCRIBE_CORE_API const wshost::engine::ControlTable* WsHostEngine_Controls(void);

}  // extern "C"
