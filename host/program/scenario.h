// The scenario language: one command a line, blank lines and '#' comments
// ignored. A script is parsed whole before anything runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mfw2/imodule.h"
#include "storelib/store_control.h"

namespace wshost::program {

enum class CommandKind {
  Load,
  Unload,
  GetModule,
  Step,
  Up,
  Down,
  Set,
  Notify,
  Trace,
  EngineStartResult,
  EngineExitCode,
  TarniServiceEmpty,
  TarniClientEmpty,
  TarniFirewallControlEmpty,
  StoreFail,
  Sleep,
};

struct Command {
  int line = 0;
  std::string text;  // the line as written, trimmed
  CommandKind kind = CommandKind::Load;
  kiv::iface::mfw2::Step step = kiv::iface::mfw2::Step::initModule;
  std::string argument;         // load: path (may be empty); getmodule: name
  std::int32_t number = 0;      // attribute id, level, code or milliseconds
  bool on = false;              // trace
  store::AttributeValue value;  // set
};

// Parses the script; throws BadInput naming `file` and the line of the first
// bad command. Also rejects a command that needs a loaded module where none
// is loaded at that point of the script.
std::vector<Command> parseScenario(const std::string& content, const std::string& file);

// The start-up and shut-down orders of the live mode.
const std::vector<kiv::iface::mfw2::Step>& startupOrder();
const std::vector<kiv::iface::mfw2::Step>& shutdownOrder();

}  // namespace wshost::program
