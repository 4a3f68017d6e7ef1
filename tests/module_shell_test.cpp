// The module object as the framework sees it: hooks, inherited operations,
// the export and unloading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "journal/journal.h"
#include "module_support/module_host.h"
#include "tlg/tlg_control.h"

namespace wstest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One hook run from a given state, with what the journal must show at its start, at its end and in
// the framework's part. Each hook appears with level 1 on and off.
struct HookCase {
  const char* name;
  Step hook;
  std::vector<Step> before;
  bool levelOneOn;
  // The framework's lines and every level-1 trace, in order.
  std::vector<std::string> frame;
  // The journal from its start up to the controller operation's first call,
  // or up to the confirmation when the operation calls nothing.
  std::vector<std::string> head;
};

std::ostream& operator<<(std::ostream& out, const HookCase& c) { return out << c.name; }

// Function and text both come from the step's name, so a hook that traces under another hook's
// name is caught.
std::string hookTrace(Step s) {
  const std::string name = kiv::iface::mfw2::stepName(s);
  return traceLine(1, "kiv::Module::" + name, name);
}

// The first line each controller operation journals marks the point where the hook has forwarded.
// Terminate has no service call to use, so the listener's destructor trace serves; being level 2,
// it is still made with level 1 off.
const std::string kRegisterCall = "store RegisterPersistClient name=\"Wirescribe\"";
const std::string kTerminateCall = traceLine(2, "kiv::Wirescribe::RemHelper::~RemHelper", "");
// Each state extends the one before, and terminate needs the longest: connect must have made a
// listener for it to destroy. These constants stand above the table because objects in one source
// file are initialised in order of definition, and the table copies them.
const std::vector<Step> kConnected{Step::registerModule, Step::connectModule};
const std::vector<Step> kStopped{Step::registerModule, Step::connectModule, Step::stopModule};
const std::vector<Step> kDisconnected{Step::registerModule, Step::connectModule, Step::stopModule,
                                      Step::disconnectModule};

// The pairs differ only by the hook's trace line. Prepare makes no controller call that is
// journaled, so its head runs on to the confirmation and equals its frame.
const HookCase kHookCases[] = {
    {"Register",
     Step::registerModule,
     {},
     true,
     {callLine(Step::registerModule), hookTrace(Step::registerModule),
      confirmLine(Step::registerModule)},
     {callLine(Step::registerModule), hookTrace(Step::registerModule), kRegisterCall}},
    {"RegisterLevelOneOff",
     Step::registerModule,
     {},
     false,
     {callLine(Step::registerModule), confirmLine(Step::registerModule)},
     {callLine(Step::registerModule), kRegisterCall}},
    {"Connect",
     Step::connectModule,
     {Step::registerModule},
     true,
     {callLine(Step::connectModule), hookTrace(Step::connectModule),
      confirmLine(Step::connectModule)},
     {callLine(Step::connectModule), hookTrace(Step::connectModule), "store getRoot"}},
    {"ConnectLevelOneOff",
     Step::connectModule,
     {Step::registerModule},
     false,
     {callLine(Step::connectModule), confirmLine(Step::connectModule)},
     {callLine(Step::connectModule), "store getRoot"}},
    {"Prepare",
     Step::prepareModule,
     kConnected,
     true,
     {callLine(Step::prepareModule), hookTrace(Step::prepareModule),
      confirmLine(Step::prepareModule)},
     {callLine(Step::prepareModule), hookTrace(Step::prepareModule),
      confirmLine(Step::prepareModule)}},
    {"PrepareLevelOneOff",
     Step::prepareModule,
     kConnected,
     false,
     {callLine(Step::prepareModule), confirmLine(Step::prepareModule)},
     {callLine(Step::prepareModule), confirmLine(Step::prepareModule)}},
    {"Stop",
     Step::stopModule,
     kConnected,
     true,
     {callLine(Step::stopModule), hookTrace(Step::stopModule), confirmLine(Step::stopModule)},
     {callLine(Step::stopModule), hookTrace(Step::stopModule), "tarni closeRule rule=89"}},
    {"StopLevelOneOff",
     Step::stopModule,
     kConnected,
     false,
     {callLine(Step::stopModule), confirmLine(Step::stopModule)},
     {callLine(Step::stopModule), "tarni closeRule rule=89"}},
    {"Disconnect",
     Step::disconnectModule,
     kStopped,
     true,
     {callLine(Step::disconnectModule), hookTrace(Step::disconnectModule),
      confirmLine(Step::disconnectModule)},
     {callLine(Step::disconnectModule), hookTrace(Step::disconnectModule), "tarni closeClient"}},
    {"DisconnectLevelOneOff",
     Step::disconnectModule,
     kStopped,
     false,
     {callLine(Step::disconnectModule), confirmLine(Step::disconnectModule)},
     {callLine(Step::disconnectModule), "tarni closeClient"}},
    {"Terminate",
     Step::terminateModule,
     kDisconnected,
     true,
     {callLine(Step::terminateModule), hookTrace(Step::terminateModule),
      confirmLine(Step::terminateModule)},
     {callLine(Step::terminateModule), hookTrace(Step::terminateModule), kTerminateCall}},
    {"TerminateLevelOneOff",
     Step::terminateModule,
     kDisconnected,
     false,
     {callLine(Step::terminateModule), confirmLine(Step::terminateModule)},
     {callLine(Step::terminateModule), kTerminateCall}},
};

class HookTest : public ModuleTest, public ::testing::WithParamInterface<HookCase> {};

// Call, level-1 trace, controller operation, confirmation: in that order and
// only once each. With level 1 off the trace is missing and nothing else
// changes.
TEST_P(HookTest, TracesThenForwardsThenConfirms) {
  const HookCase& c = GetParam();
  for (Step s : c.before) step(s);
  // Set after the preparing steps and before the journal is cleared, so the level applies to the
  // hook under test and the preparation leaves no lines behind.
  wshost::tlg::setLevel(1, c.levelOneOn);
  clearJournal();

  EXPECT_TRUE(run(c.hook).confirmed);

  const std::vector<std::string> all = lines();
  std::vector<std::string> frame;
  // Keeps lines that begin with the framework's service name, and level-1 traces from any service.
  // The space after the 1 stops the search from matching a level such as 10.
  std::copy_if(all.begin(), all.end(), std::back_inserter(frame), [](const std::string& line) {
    return line.rfind("mfw2 ", 0) == 0 || line.find(" level=1 ") != std::string::npos;
  });
  EXPECT_THAT(frame, ElementsAreArray(c.frame));
  // Must be an ASSERT: with fewer lines than the head expects, the iterator range below would run
  // past the end of the journal.
  ASSERT_GE(all.size(), c.head.size());
  EXPECT_THAT(std::vector<std::string>(all.begin(), all.begin() + c.head.size()),
              ElementsAreArray(c.head));
  // The confirmation comes last, after everything the controller operation did; the frame alone
  // cannot show this, since it leaves the service calls out.
  EXPECT_EQ(all.back(), confirmLine(c.hook));
}

INSTANTIATE_TEST_SUITE_P(SixHooks, HookTest, ::testing::ValuesIn(kHookCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ModuleTest, HookCalledTwiceIsHandledTwice) {
  steps({Step::registerModule, Step::connectModule});
  clearJournal();
  step(Step::prepareModule);
  step(Step::prepareModule);
  // Both calls must give the same trace, so one string serves twice: neither the framework nor the
  // module drops a repeated step.
  const std::string trace = traceLine(1, "kiv::Module::prepareModule", "prepareModule");
  EXPECT_THAT(lines(),
              ElementsAre(callLine(Step::prepareModule), trace, confirmLine(Step::prepareModule),
                          callLine(Step::prepareModule), trace, confirmLine(Step::prepareModule)));
}

// The parameter is the step itself, as the expected lines follow from it without a table.
class InheritedOperationTest : public ModuleTest, public ::testing::WithParamInterface<Step> {};

// The base confirms its own operations; the module adds no trace and the
// controller sees nothing.
TEST_P(InheritedOperationTest, NeverReachesTheController) {
  // With the module connected there is a running engine and a live client, so an operation that
  // did reach the controller would have something to act on.
  steps({Step::registerModule, Step::connectModule});
  clearJournal();
  EXPECT_TRUE(run(GetParam()).confirmed);
  // The two lines must be neighbours in the unfiltered journal: a hook trace or a service call
  // between them fails the test.
  EXPECT_THAT(lines(), ElementsAre(callLine(GetParam()), confirmLine(GetParam())));
}

// The steps of the framework that the module does not override; together with the six hooks above
// they make fourteen. The generated test name is the step's own name.
INSTANTIATE_TEST_SUITE_P(
    EightOperations, InheritedOperationTest,
    ::testing::Values(Step::initModule, Step::infraRegisterModule, Step::recoverInternalModule,
                      Step::recoverSynchronizeModule, Step::recoverCleanupModule,
                      Step::startupExternalModule, Step::startModule, Step::infraStopModule),
    [](const auto& param) { return std::string(kiv::iface::mfw2::stepName(param.param)); });

class ExportTest : public ModuleTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ExportTest, ReturnsTheFrameworksAnswerForAnyName) {
  kiv::iface::mfw2::IModule* answer = library->getModule(GetParam());
  // Compares pointers, so the export must hand out the very object the framework has registered
  // under that name, or null when there is none.
  EXPECT_EQ(answer, kiv::iface::mfw2::Module::GetModule(GetParam()));
  // Only the exact name finds the module. The lower-case name and the one with a trailing space,
  // both among the parameters, must give null.
  EXPECT_EQ(answer != nullptr, GetParam() == "WIRESCRIBE Module");
}

INSTANTIATE_TEST_SUITE_P(Names, ExportTest,
                         ::testing::Values("WIRESCRIBE Module", "", "wirescribe module",
                                           "WIRESCRIBE Module ", "Other Module"));

TEST_F(ModuleTest, ExportCallIsJournaled) {
  // The answer is null here, and the call must still be journaled, with found=false.
  library->getModule("Other Module");
  EXPECT_THAT(lines(), ElementsAre("mfw2 GetMfw2Module name=\"Other Module\" found=false"));
}

// The library really unloads: its controller is destroyed exactly once, and
// a second load runs the library's static initialisation again.
TEST_F(UnloadedModuleTest, UnloadDestroysTheControllerOnceAndReloadBuildsAFreshOne) {
  // Constructor and destructor traces of the controller stand for loading and unloading, since
  // they are made while the library is being opened and closed.
  const std::string constructed = traceLine(2, "kiv::Wirescribe::Wirescribe", "");
  const std::string destroyed = traceLine(2, "kiv::Wirescribe::~Wirescribe", "");
  load();
  // A step between load and unload proves that the first controller was in use; its hook trace
  // must lie between construction and destruction.
  step(Step::registerModule);
  unload();
  load();
  unload();
  const std::set<std::string> traces{"tlg"};
  // The second construction is what shows a real unload: had the library stayed in memory, its
  // static objects would not be built again. Register was never followed by terminate, so the
  // destruction comes from unloading alone.
  EXPECT_THAT(
      lines(traces),
      ElementsAre(constructed, traceLine(1, "kiv::Module::registerModule", "registerModule"),
                  destroyed, constructed, destroyed));
  // The framework must have forgotten the module too, or it would hand out a pointer into a
  // library that is no longer loaded.
  EXPECT_EQ(kiv::iface::mfw2::Module::GetModule("WIRESCRIBE Module"), nullptr);
}

}  // namespace
}  // namespace wstest
