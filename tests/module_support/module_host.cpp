/*
 * Takes a module from load through its steps to unload and turns what the journal recorded into
 * comparable strings. ModuleTest resets the host, loads the module and clears the journal, so a
 * test body starts with no events from loading. Each step waits for the store to go idle, so its
 * notifications are handled before the test reads the journal.
 */
#include "module_support/module_host.h"

#include "engine/engine_control.h"
#include "journal/journal.h"
#include "storelib/store_control.h"
#include "tarni/tarni_control.h"
#include "tlg/tlg_control.h"

namespace wstest {

using wshost::field;

void resetHost() {
  wshost::store::reset();
  wshost::tarni::reset();
  wshost::engine::reset();
  wshost::tlg::reset();
  wshost::Journal::instance().clear();
}

void UnloadedModuleTest::SetUp() { resetHost(); }

void UnloadedModuleTest::TearDown() {
  // Unloading comes first, so whatever the module still does to the store happens before the store
  // returns to its defaults.
  unload();
  wshost::store::reset();
}

void UnloadedModuleTest::load() {
  std::string error;
  library = wshost::ModuleLibrary::open(wshost::defaultModulePath(), error);
  // A failed ASSERT leaves only this function, so module stays null and a caller such as
  // ModuleTest::SetUp carries on after it.
  ASSERT_NE(library, nullptr) << error;
  module = library->getModule("WIRESCRIBE Module");
  ASSERT_NE(module, nullptr);
}

void UnloadedModuleTest::unload() {
  // Pending notifications are delivered while the library's code is still loaded. A second call,
  // as from TearDown after a test's own unload, finds both pointers null and only waits.
  settle();
  module = nullptr;
  library.reset();
}

void UnloadedModuleTest::step(Step s) {
  const StepOutcome outcome = run(s);
  // EXPECT rather than ASSERT, so steps() goes on with the remaining steps after one that was not
  // confirmed.
  EXPECT_TRUE(outcome.confirmed) << kiv::iface::mfw2::stepName(s) << ": " << outcome.error;
}

void UnloadedModuleTest::steps(std::initializer_list<Step> list) {
  for (Step s : list) step(s);
}

StepOutcome UnloadedModuleTest::run(Step s) {
  StepOutcome outcome = module->run(s);
  settle();
  return outcome;
}

std::vector<std::string> UnloadedModuleTest::lines(const std::set<std::string>& services) const {
  std::vector<std::string> result;
  for (const wshost::Event& e : events()) {
    // An empty set means no filter, so lines() returns the whole journal in order.
    if (services.empty() || services.count(e.svc) != 0) result.push_back(wshost::describe(e));
  }
  return result;
}

std::vector<wshost::Event> UnloadedModuleTest::events() const {
  return wshost::Journal::instance().events();
}

void UnloadedModuleTest::clearJournal() { wshost::Journal::instance().clear(); }

void UnloadedModuleTest::settle() { wshost::store::waitIdle(); }

void ModuleTest::SetUp() {
  UnloadedModuleTest::SetUp();
  load();
  clearJournal();
}

std::string traceLine(int level, const std::string& function, const std::string& text) {
  wshost::Event e;
  e.svc = "tlg";
  e.op = "trace";
  e.fields = {field("level", level), field("function", function), field("tag", "WIRESCRIBE"),
              field("text", text)};
  return wshost::describe(e);
}

std::string fatalLine(const std::string& function, const std::string& text) {
  wshost::Event e;
  e.svc = "tlg";
  e.op = "fatal";
  e.fields = {field("arg", 1), field("event", 11504), field("function", function),
              field("tag", "WIRESCRIBE"), field("text", text)};
  return wshost::describe(e);
}

std::string callLine(Step s) {
  // Spelled out here without describe(), so a change to that format must be repeated here and in
  // confirmLine.
  return std::string("mfw2 call step=\"") + kiv::iface::mfw2::stepName(s) + "\"";
}

std::string confirmLine(Step s) {
  return std::string("mfw2 confirm step=\"") + kiv::iface::mfw2::stepName(s) + "\"";
}

std::string setParametersLine(const std::vector<std::string>& argv) {
  wshost::Event e;
  e.svc = "engine";
  e.op = "SetParameters";
  // argc is taken from the vector: {"-fwdhost", "loghost"} gives argc 2.
  e.fields = {field("argc", static_cast<int>(argv.size())), field("argv", argv)};
  return wshost::describe(e);
}

}  // namespace wstest
