// The module object as the framework sees it: hooks, inherited operations,
// the export and unloading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "journal/journal.h"
#include "support/module_host.h"
#include "tlg/tlg_control.h"

namespace wstest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct HookCase {
  Step hook;
  std::vector<Step> before;
  // The first call the controller operation makes, or "" when it makes none.
  std::string firstControllerCall;
};

std::ostream& operator<<(std::ostream& out, const HookCase& c) {
  return out << kiv::iface::mfw2::stepName(c.hook);
}

const HookCase kHookCases[] = {
    {Step::registerModule, {}, "store RegisterPersistClient name=\"Wirescribe\""},
    {Step::connectModule, {Step::registerModule}, "store getRoot"},
    {Step::prepareModule, {Step::registerModule, Step::connectModule}, ""},
    {Step::stopModule, {Step::registerModule, Step::connectModule}, "tarni closeRule rule=89"},
    {Step::disconnectModule,
     {Step::registerModule, Step::connectModule, Step::stopModule},
     "tarni closeClient"},
    {Step::terminateModule,
     {Step::registerModule, Step::connectModule, Step::stopModule, Step::disconnectModule},
     traceLine(2, "kiv::Wirescribe::RemHelper::~RemHelper", "")},
};

class HookTest : public ModuleTest,
                 public ::testing::WithParamInterface<std::tuple<HookCase, bool>> {};

// Call, level-1 trace, controller operation, confirmation: in that order and
// only once each. With level 1 off the trace is missing and nothing else
// changes.
TEST_P(HookTest, TracesThenForwardsThenConfirms) {
  const auto& [c, levelOneOn] = GetParam();
  for (Step s : c.before) step(s);
  wshost::tlg::setLevel(1, levelOneOn);
  clearJournal();

  EXPECT_TRUE(run(c.hook).confirmed);

  const std::vector<std::string> all = lines();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.front(), callLine(c.hook));
  EXPECT_EQ(all.back(), confirmLine(c.hook));
  std::size_t next = 1;
  const std::string name = kiv::iface::mfw2::stepName(c.hook);
  if (levelOneOn) {
    ASSERT_GT(all.size(), 2u);
    EXPECT_EQ(all[next++], traceLine(1, "kiv::Module::" + name, name));
  }
  for (std::size_t i = next; i < all.size(); ++i) {
    EXPECT_EQ(all[i].find("level=1"), std::string::npos) << all[i];
    EXPECT_EQ(all[i].find("mfw2 confirm"), i + 1 == all.size() ? 0u : std::string::npos) << all[i];
  }
  if (c.firstControllerCall.empty()) {
    EXPECT_EQ(all.size(), next + 1) << "the controller operation should call nothing";
  } else {
    ASSERT_GT(all.size(), next + 1);
    EXPECT_EQ(all[next], c.firstControllerCall);
  }
}

INSTANTIATE_TEST_SUITE_P(SixHooks, HookTest,
                         ::testing::Combine(::testing::ValuesIn(kHookCases), ::testing::Bool()));

TEST_F(ModuleTest, HookCalledTwiceIsHandledTwice) {
  steps({Step::registerModule, Step::connectModule});
  clearJournal();
  step(Step::prepareModule);
  step(Step::prepareModule);
  const std::string trace = traceLine(1, "kiv::Module::prepareModule", "prepareModule");
  EXPECT_THAT(lines(),
              ElementsAre(callLine(Step::prepareModule), trace, confirmLine(Step::prepareModule),
                          callLine(Step::prepareModule), trace, confirmLine(Step::prepareModule)));
}

class InheritedOperationTest : public ModuleTest, public ::testing::WithParamInterface<Step> {};

// The base confirms its own operations; the module adds no trace and the
// controller sees nothing.
TEST_P(InheritedOperationTest, NeverReachesTheController) {
  steps({Step::registerModule, Step::connectModule});
  clearJournal();
  EXPECT_TRUE(run(GetParam()).confirmed);
  EXPECT_THAT(lines(), ElementsAre(callLine(GetParam()), confirmLine(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(
    EightOperations, InheritedOperationTest,
    ::testing::Values(Step::initModule, Step::infraRegisterModule, Step::recoverInternalModule,
                      Step::recoverSynchronizeModule, Step::recoverCleanupModule,
                      Step::startupExternalModule, Step::startModule, Step::infraStopModule),
    [](const auto& param) { return std::string(kiv::iface::mfw2::stepName(param.param)); });

class ExportTest : public ModuleTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ExportTest, ReturnsTheFrameworksAnswerForAnyName) {
  kiv::iface::mfw2::IModule* answer = library->getModule(GetParam());
  EXPECT_EQ(answer, kiv::iface::mfw2::Module::GetModule(GetParam()));
  EXPECT_EQ(answer != nullptr, GetParam() == "WIRESCRIBE Module");
}

INSTANTIATE_TEST_SUITE_P(Names, ExportTest,
                         ::testing::Values("WIRESCRIBE Module", "", "wirescribe module",
                                           "WIRESCRIBE Module ", "Other Module"));

TEST_F(ModuleTest, ExportCallIsJournaled) {
  library->getModule("Other Module");
  EXPECT_THAT(lines(), ElementsAre("mfw2 GetMfw2Module name=\"Other Module\" found=false"));
}

// The library really unloads: its controller is destroyed exactly once, and
// a second load runs the library's static initialisation again.
TEST_F(UnloadedModuleTest, UnloadDestroysTheControllerOnceAndReloadBuildsAFreshOne) {
  const std::string constructed = traceLine(2, "kiv::Wirescribe::Wirescribe", "");
  const std::string destroyed = traceLine(2, "kiv::Wirescribe::~Wirescribe", "");
  load();
  step(Step::registerModule);
  unload();
  load();
  unload();
  const std::set<std::string> traces{"tlg"};
  EXPECT_THAT(
      lines(traces),
      ElementsAre(constructed, traceLine(1, "kiv::Module::registerModule", "registerModule"),
                  destroyed, constructed, destroyed));
  EXPECT_EQ(kiv::iface::mfw2::Module::GetModule("WIRESCRIBE Module"), nullptr);
}

}  // namespace
}  // namespace wstest
