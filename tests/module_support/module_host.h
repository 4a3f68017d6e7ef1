// Test fixture that runs the built module library as the host does: loaded
// with the platform loader, reached through GetMfw2Module and driven through
// the framework stand-in, with every stand-in reset and the journal cleared.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "journal/event.h"
#include "loader/module_library.h"
#include "mfw2/imodule.h"

namespace wstest {

using kiv::iface::mfw2::Step;
using kiv::iface::mfw2::StepOutcome;

// Stand-ins back to their defaults, journal empty.
void resetHost();

class UnloadedModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the module library and asks it for "WIRESCRIBE Module".
  void load();
  void unload();

  // Runs one step and expects it confirmed.
  void step(Step s);
  void steps(std::initializer_list<Step> list);
  // Runs one step and returns what the framework saw.
  StepOutcome run(Step s);

  // The journal as describe() lines, optionally only those of some services.
  std::vector<std::string> lines(const std::set<std::string>& services = {}) const;
  std::vector<wshost::Event> events() const;
  void clearJournal();
  // Waits until the store has delivered every notification.
  void settle();

  std::unique_ptr<wshost::ModuleLibrary> library;
  kiv::iface::mfw2::IModule* module = nullptr;
};

class ModuleTest : public UnloadedModuleTest {
 protected:
  void SetUp() override;
};

// Expected journal lines, in describe() form.
std::string traceLine(int level, const std::string& function, const std::string& text);
std::string fatalLine(const std::string& function, const std::string& text);
std::string callLine(Step s);
std::string confirmLine(Step s);

// The describe() lines of SetParameters and Start for an argument vector.
std::string setParametersLine(const std::vector<std::string>& argv);

// The services' own calls: store, security service and engine.
inline const std::set<std::string> kServiceCalls{"store", "tarni", "engine"};

}  // namespace wstest

namespace kiv::iface::mfw2 {
// Test names and failure messages show the step's name.
inline void PrintTo(Step step, std::ostream* out) { *out << stepName(step); }
}  // namespace kiv::iface::mfw2
