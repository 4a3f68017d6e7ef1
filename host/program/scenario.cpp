#include "program/scenario.h"

#include <sstream>

#include "program/bad_input.h"
#include "program/setting_keys.h"
#include "program/text_lines.h"

namespace wshost::program {
namespace {

using kiv::iface::mfw2::Step;

// Splits off the first word; `rest` is what follows it, trimmed.
std::string firstWord(const std::string& text, std::string& rest) {
  const auto blank = text.find_first_of(" \t");
  if (blank == std::string::npos) {
    rest.clear();
    return text;
  }
  rest = trim(text.substr(blank));
  return text.substr(0, blank);
}

class Parser {
 public:
  Parser(std::string file, int line) : file_(std::move(file)), line_(line) {}

  [[noreturn]] void fail(const std::string& message) const {
    throw badInputAt(file_, line_, message);
  }

  std::int32_t integer(const std::string& text, const char* what) const {
    const auto value = parseInt32(text);
    if (!value) fail(std::string(what) + " '" + text + "' is not a signed 32-bit integer");
    return *value;
  }

  // A setting key by name or id; with anyId, any integer id is accepted.
  std::int32_t attribute(const std::string& key, bool anyId) const {
    if (key.empty()) fail("missing key");
    if (const auto setting = findSettingKey(key)) return setting->id;
    if (anyId) {
      if (const auto id = parseInt32(key)) return *id;
    }
    fail("unknown key '" + key + "'");
  }

  void noArguments(const std::string& command, const std::string& rest) const {
    if (!rest.empty()) fail(command + " takes no argument");
  }

 private:
  std::string file_;
  int line_;
};

Command parseCommand(const std::string& text, const Parser& p) {
  Command c;
  std::string rest;
  const std::string word = firstWord(text, rest);
  if (const auto step = kiv::iface::mfw2::stepFromName(word)) {
    p.noArguments(word, rest);
    c.kind = CommandKind::Step;
    c.step = *step;
  } else if (word == "load") {
    c.kind = CommandKind::Load;
    c.argument = rest;
  } else if (word == "unload" || word == "up" || word == "down") {
    p.noArguments(word, rest);
    c.kind = word == "unload" ? CommandKind::Unload
             : word == "up"   ? CommandKind::Up
                              : CommandKind::Down;
  } else if (word == "getmodule") {
    if (rest.empty()) p.fail("getmodule needs a NAME");
    c.kind = CommandKind::GetModule;
    c.argument = rest;
  } else if (word == "set") {
    std::string value;
    const std::string key = firstWord(rest, value);
    const auto setting = findSettingKey(key);
    if (!setting) p.fail("unknown key '" + key + "'");
    const auto parsed = settingValue(*setting, value);
    if (!parsed)
      p.fail("value '" + value + "' of " + setting->name + " is not a signed 32-bit integer");
    c.kind = CommandKind::Set;
    c.number = setting->id;
    c.value = *parsed;
  } else if (word == "notify") {
    c.kind = CommandKind::Notify;
    c.number = p.attribute(rest, true);
  } else if (word == "trace") {
    std::string state;
    const std::string level = firstWord(rest, state);
    c.kind = CommandKind::Trace;
    c.number = p.integer(level, "trace level");
    if (state != "on" && state != "off") p.fail("trace needs LEVEL on or LEVEL off");
    c.on = state == "on";
  } else if (word == "engine") {
    std::string code;
    const std::string what = firstWord(rest, code);
    if (what == "start-result") {
      c.kind = CommandKind::EngineStartResult;
    } else if (what == "exit-code") {
      c.kind = CommandKind::EngineExitCode;
    } else {
      p.fail("engine needs start-result CODE or exit-code CODE");
    }
    c.number = p.integer(code, "code");
  } else if (word == "tarni") {
    std::string empty;
    const std::string what = firstWord(rest, empty);
    if (empty != "empty") p.fail("tarni needs service, client or firewall-control, then empty");
    if (what == "service") {
      c.kind = CommandKind::TarniServiceEmpty;
    } else if (what == "client") {
      c.kind = CommandKind::TarniClientEmpty;
    } else if (what == "firewall-control") {
      c.kind = CommandKind::TarniFirewallControlEmpty;
    } else {
      p.fail("tarni needs service, client or firewall-control, then empty");
    }
  } else if (word == "store") {
    std::string key;
    const std::string what = firstWord(rest, key);
    if (what != "fail") p.fail("store needs fail KEY");
    c.kind = CommandKind::StoreFail;
    c.number = p.attribute(key, true);
  } else if (word == "sleep") {
    c.kind = CommandKind::Sleep;
    c.number = p.integer(rest, "milliseconds");
    if (c.number < 0) p.fail("sleep needs a number of milliseconds of 0 or more");
  } else {
    p.fail("unknown command '" + word + "'");
  }
  return c;
}

bool needsModule(CommandKind kind) {
  return kind == CommandKind::Step || kind == CommandKind::Up || kind == CommandKind::Down ||
         kind == CommandKind::GetModule || kind == CommandKind::Unload;
}

}  // namespace

std::vector<Command> parseScenario(const std::string& content, const std::string& file) {
  std::vector<Command> commands;
  bool loaded = false;
  const std::vector<std::string> lines = splitLines(content);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string text = trim(lines[i]);
    if (text.empty() || text[0] == '#') continue;
    const Parser parser(file, static_cast<int>(i + 1));
    const std::string nul = nulByteProblem(text);
    if (!nul.empty()) parser.fail(nul);
    Command command = parseCommand(text, parser);
    command.line = static_cast<int>(i + 1);
    command.text = text;
    if (needsModule(command.kind) && !loaded)
      parser.fail("'" + text + "' needs a loaded module: load it first");
    if (command.kind == CommandKind::Load && loaded)
      parser.fail("a module is already loaded: unload it first");
    if (command.kind == CommandKind::Load) loaded = true;
    if (command.kind == CommandKind::Unload) loaded = false;
    commands.push_back(std::move(command));
  }
  return commands;
}

const std::vector<Step>& startupOrder() {
  static const std::vector<Step> order{
      Step::initModule,           Step::infraRegisterModule,   Step::registerModule,
      Step::connectModule,        Step::recoverInternalModule, Step::recoverSynchronizeModule,
      Step::recoverCleanupModule, Step::startupExternalModule, Step::prepareModule,
      Step::startModule};
  return order;
}

const std::vector<Step>& shutdownOrder() {
  static const std::vector<Step> order{Step::stopModule, Step::infraStopModule,
                                       Step::disconnectModule, Step::terminateModule};
  return order;
}

}  // namespace wshost::program
