// The controller's construction and destruction, and the fatal-event form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module_support/module_host.h"
#include "tarni/tarni_control.h"
#include "tlg/tlg_control.h"

namespace wstest {
namespace {

using ::testing::ElementsAre;

// Loading and unloading with no lifecycle call in between writes the two
// level-2 traces and calls no service at all: the settings handle is made and
// destroyed without a store call.
TEST_F(UnloadedModuleTest, ConstructionAndDestructionTraceOnlyAtLevelTwo) {
  load();
  unload();
  EXPECT_THAT(lines(),
              ElementsAre(traceLine(2, "kiv::Wirescribe::Wirescribe", ""),
                          "mfw2 load path=" + wshost::jsonString(wshost::defaultModulePath()),
                          "mfw2 GetMfw2Module name=\"WIRESCRIBE Module\" found=true",
                          traceLine(2, "kiv::Wirescribe::~Wirescribe", ""),
                          "mfw2 unload path=" + wshost::jsonString(wshost::defaultModulePath())));
}

TEST_F(UnloadedModuleTest, ConstructionAndDestructionWriteNothingWithLevelTwoOff) {
  wshost::tlg::setLevel(2, false);
  load();
  unload();
  EXPECT_THAT(lines({"tlg"}), ::testing::IsEmpty());
  EXPECT_EQ(wshost::tlg::messageCalls(), 0);
  EXPECT_EQ(wshost::tlg::traceEnabledCalls(), 2) << "one level test for each of the two traces";
}

TEST_F(UnloadedModuleTest, TraceRecordsCarryTheirSourceFileAndLine) {
  load();
  step(Step::registerModule);
  for (const wshost::Event& e : events()) {
    if (e.svc != "tlg") continue;
    EXPECT_EQ(e.text("tag"), "WIRESCRIBE");
    EXPECT_GT(e.number("line"), 0);
    const std::string file = e.text("file");
    if (e.text("function") == "kiv::Module::registerModule") {
      EXPECT_NE(file.find("module.cpp"), std::string::npos) << file;
    } else {
      EXPECT_NE(file.find("wirescribe.cpp"), std::string::npos) << file;
    }
  }
}

class FatalEventTest : public ModuleTest,
                       public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

// A fatal event is reported with tlg_sds_fatal(1, 11504, text) whatever the
// trace levels are.
TEST_P(FatalEventTest, IsReportedWhateverTheTraceLevels) {
  const auto [levelOne, levelTwo] = GetParam();
  step(Step::registerModule);
  wshost::tlg::setLevel(1, levelOne);
  wshost::tlg::setLevel(2, levelTwo);
  wshost::tarni::emptyFirewallControlOnce();
  clearJournal();
  step(Step::connectModule);

  std::vector<wshost::Event> fatals;
  for (const wshost::Event& e : events()) {
    if (e.op == "fatal") fatals.push_back(e);
  }
  ASSERT_EQ(fatals.size(), 1u);
  EXPECT_EQ(wshost::describe(fatals[0]),
            fatalLine("kiv::Wirescribe::connectModule", "Failed to get TARNI firewall control"));
  EXPECT_NE(fatals[0].text("file").find("lifecycle.cpp"), std::string::npos);
  EXPECT_GT(fatals[0].number("line"), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, FatalEventTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

}  // namespace
}  // namespace wstest
