// The controller's lifecycle operations through the real module library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine_control.h"
#include "module_support/module_host.h"
#include "module_support/settings.h"
#include "storelib/store_control.h"
#include "tarni/tarni_control.h"

namespace wstest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Every value is non-zero or non-empty, so each setting leaves its mark on the engine's arguments.
const Settings kAllFour{1, "loghost", 5140, "/var/log/ws"};

// The level-1 trace a module hook makes before it forwards: for stopModule the function is
// kiv::Module::stopModule and the text is the bare step name.
std::string hook(Step s) {
  const std::string name = kiv::iface::mfw2::stepName(s);
  return traceLine(1, "kiv::Module::" + name, name);
}

// A level-2 trace from the controller or its nested listener; the function is given relative to
// kiv::Wirescribe.
std::string detail(const std::string& function, const std::string& text) {
  return traceLine(2, "kiv::Wirescribe::" + function, text);
}

TEST_F(ModuleTest, FullLifecycleMakesEveryCallInOrder) {
  // The settings must be in the store before connect, which is the step that reads them.
  presetSettings(kAllFour);
  steps({Step::registerModule, Step::connectModule, Step::prepareModule, Step::stopModule,
         Step::disconnectModule, Step::terminateModule});

  // The whole journal, one block per step from the framework's call to its confirmation. The order
  // inside a block matters too: connect subscribes before it opens the rules, and opens the rules
  // before it reads the settings and starts the engine; stop closes the rules before it stops the
  // engine.
  const std::vector<std::string> expected{
      callLine(Step::registerModule),
      hook(Step::registerModule),
      "store RegisterPersistClient name=\"Wirescribe\"",
      "tarni Connect empty=false",
      "tarni openClient name=\"Wirescribe\" empty=false",
      confirmLine(Step::registerModule),

      callLine(Step::connectModule),
      hook(Step::connectModule),
      "store getRoot",
      "store getChild id=" + std::to_string(kSettingsParentNode) + " index=0",
      "store getChild id=" + std::to_string(kSettingsNode) + " index=0",
      "store assign " + kNodeField,
      detail("RemHelper::RemHelper", ""),
      "store subscribe " + kNodeField + " subscriber=1",
      "tarni getFirewallControl empty=false",
      "tarni openRule rule=89",
      "tarni openRule rule=90",
      "store getInt id=" + std::to_string(kMlLoggingId) + " index=0 value=1",
      "store getString id=" + std::to_string(kHostnameId) + " index=0 value=\"loghost\"",
      "store getInt id=" + std::to_string(kPortId) + " index=0 value=5140",
      "store getString id=" + std::to_string(kDirectoryId) + " index=0 value=\"/var/log/ws\"",
      detail("startWithSettings", "M&L logging is : ENABLED"),
      detail("startWithSettings", "Hostname is : loghost"),
      detail("startWithSettings", "PortId is : 5140"),
      detail("startWithSettings", "Directory is : /var/log/ws"),
      setParametersLine({"-ml", "-fwdport", "5140", "-fwdhost", "loghost", "-dir", "/var/log/ws",
                         "-keep", "-files", "999"}),
      "engine Start result=0",
      detail("startWithSettings", "Wirescribe started"),
      confirmLine(Step::connectModule),

      callLine(Step::prepareModule),
      hook(Step::prepareModule),
      confirmLine(Step::prepareModule),

      callLine(Step::stopModule),
      hook(Step::stopModule),
      "tarni closeRule rule=89",
      "tarni closeRule rule=90",
      "engine Stop",
      detail("stop", "Wirescribe stopped"),
      "engine GetExitCode result=0",
      detail("stop", "Wirescribe exitcode ok"),
      confirmLine(Step::stopModule),

      callLine(Step::disconnectModule),
      hook(Step::disconnectModule),
      "tarni closeClient",
      detail("RemHelper::UnSubscribe", ""),
      "store unsubscribe " + kNodeField + " subscriber=1 found=true",
      "store release " + kNodeField,
      "store UnregisterPersistClient",
      confirmLine(Step::disconnectModule),

      callLine(Step::terminateModule),
      hook(Step::terminateModule),
      detail("RemHelper::~RemHelper", ""),
      confirmLine(Step::terminateModule),
  };
  // No service filter here, so an extra, missing or moved line from any service fails the test.
  EXPECT_THAT(lines(), ElementsAreArray(expected));
}

TEST_F(ModuleTest, ConnectOpensBothRulesAndStopClosesThemInTheSameOrder) {
  steps({Step::registerModule, Step::connectModule});
  EXPECT_TRUE(wshost::tarni::ruleOpen(89));
  EXPECT_TRUE(wshost::tarni::ruleOpen(90));
  EXPECT_TRUE(wshost::engine::running());
  // Drops the openRule lines of connect, leaving just what stop does to the rules.
  clearJournal();
  step(Step::stopModule);
  EXPECT_THAT(lines({"tarni"}), ElementsAre("tarni closeRule rule=89", "tarni closeRule rule=90"));
  EXPECT_FALSE(wshost::tarni::ruleOpen(89));
  EXPECT_FALSE(wshost::tarni::ruleOpen(90));
  EXPECT_FALSE(wshost::engine::running());
}

TEST_F(ModuleTest, RegisterKeepsTheClientButNotTheService) {
  step(Step::registerModule);
  EXPECT_EQ(wshost::store::registeredClient(), "Wirescribe");
  // The service obtained by Connect is needed just to open the client, so none may still be alive
  // once register has returned.
  EXPECT_EQ(wshost::tarni::liveServices(), 0);
  EXPECT_EQ(wshost::tarni::liveClients(), 1);
}

// The client held before is released, not closed.
TEST_F(ModuleTest, RepeatedRegisterReplacesTheClientWithoutClosingIt) {
  steps({Step::registerModule, Step::registerModule});
  EXPECT_THAT(
      lines(kServiceCalls),
      ElementsAre("store RegisterPersistClient name=\"Wirescribe\"", "tarni Connect empty=false",
                  "tarni openClient name=\"Wirescribe\" empty=false",
                  "store RegisterPersistClient name=\"Wirescribe\"", "tarni Connect empty=false",
                  "tarni openClient name=\"Wirescribe\" empty=false"));
  // Two clients were opened but one is alive, and the list above has no closeClient: the first
  // went when its last reference was dropped.
  EXPECT_EQ(wshost::tarni::liveClients(), 1);
}

TEST_F(ModuleTest, PrepareChangesNothingWhateverCameBefore) {
  // State carries over from one pass to the next, so prepare is tried on a registered, then a
  // connected, then a stopped module.
  for (Step before : {Step::registerModule, Step::connectModule, Step::stopModule}) {
    SCOPED_TRACE(std::string("after ") + kiv::iface::mfw2::stepName(before));
    step(before);
    clearJournal();
    step(Step::prepareModule);
    EXPECT_THAT(lines(), ElementsAre(callLine(Step::prepareModule), hook(Step::prepareModule),
                                     confirmLine(Step::prepareModule)));
  }
}

// After disconnect the listener no longer hears changes but lives on until
// terminate drops it.
TEST_F(ModuleTest, DisconnectUnsubscribesAndTerminateDestroysTheListener) {
  steps({Step::registerModule, Step::connectModule, Step::stopModule, Step::disconnectModule});
  EXPECT_EQ(wshost::store::subscriptionCount(), 0);
  EXPECT_EQ(wshost::store::registeredClient(), std::nullopt);
  const std::string destroyed = detail("RemHelper::~RemHelper", "");
  // Unsubscribing drops the store's reference, but the module still holds its own, so the
  // destructor trace must not be there yet.
  EXPECT_THAT(lines({"tlg"}), ::testing::Not(::testing::Contains(destroyed)));

  clearJournal();
  // A changed setting would normally bring a notification, a read and a restart; settling before
  // the check gives a stray one time to show up.
  wshost::store::write(kHostnameId, std::string("elsewhere"));
  settle();
  EXPECT_THAT(lines(kServiceCalls), IsEmpty());

  step(Step::terminateModule);
  // The hook's own trace comes first, which places the destruction inside terminate.
  EXPECT_THAT(lines({"tlg"}), ElementsAre(hook(Step::terminateModule), destroyed));
}

// Neither the engine nor the rules are touched on disconnect.
TEST_F(ModuleTest, DisconnectLeavesEngineAndRulesAlone) {
  // Stop is left out on purpose: the engine is still running and the rules are still open when
  // disconnect comes.
  steps({Step::registerModule, Step::connectModule});
  clearJournal();
  step(Step::disconnectModule);
  EXPECT_THAT(lines({"engine"}), IsEmpty());
  EXPECT_TRUE(wshost::tarni::ruleOpen(89));
  EXPECT_TRUE(wshost::engine::running());
}

TEST_F(ModuleTest, TerminateWithoutListenerDoesNothing) {
  clearJournal();
  // No connect has run, so there is no listener to drop and no destructor trace between the hook
  // and its confirmation.
  step(Step::terminateModule);
  EXPECT_THAT(lines(), ElementsAre(callLine(Step::terminateModule), hook(Step::terminateModule),
                                   confirmLine(Step::terminateModule)));
}

// Each connect reads all four again, whatever the listener stored between.
TEST_F(ModuleTest, EachConnectReadsEverySettingAgain) {
  presetSettings(kAllFour);
  steps({Step::registerModule, Step::connectModule});
  // The listener copies this value into the controller's field, so the later connect starts from a
  // field that differs from both presets.
  wshost::store::write(kHostnameId, std::string("changed"));
  settle();
  steps({Step::stopModule, Step::disconnectModule});
  presetSettings({0, "second", 0, ""});
  clearJournal();
  step(Step::connectModule);
  // Port 0, logging 0 and the empty directory each leave their options out, and without a
  // directory -keep and -files go as well. Any field left over from the first connect would show
  // up as an extra argument.
  EXPECT_EQ(wshost::engine::arguments(), (std::vector<std::string>{"-fwdhost", "second"}));
}

// The fields before the failing read take their new values, those after keep
// their old ones; the directory is emptied before its own read.
TEST_F(ModuleTest, FailingReadAtConnectLeavesFieldsPartlyReadAndIsNotConfirmed) {
  presetSettings(kAllFour);
  steps({Step::registerModule, Step::connectModule, Step::stopModule, Step::disconnectModule});
  presetSettings({0, "newhost", 7000, "/new"});
  // Connect reads logging, hostname, port and directory in that order, so this failure comes after
  // two new values are in place and before the directory is touched.
  wshost::store::failNextRead(kPortId);
  clearJournal();
  const StepOutcome outcome = run(Step::connectModule);
  EXPECT_FALSE(outcome.confirmed);
  EXPECT_THAT(outcome.error, ::testing::HasSubstr(std::to_string(kPortId)));
  EXPECT_THAT(lines({"mfw2"}),
              ::testing::Not(::testing::Contains(confirmLine(Step::connectModule))));

  // The listener is subscribed before the settings are read, so it hears this notification
  // although connect failed. Id 1 stands for no setting, so no field is refreshed on the way.
  wshost::store::notify(1);  // restarts with the fields as held
  settle();
  // Logging is the new 0, so -ml is gone, and the host is new; port 5140 and the old directory
  // survive from the first connect.
  EXPECT_EQ(wshost::engine::arguments(),
            (std::vector<std::string>{"-fwdport", "5140", "-fwdhost", "newhost", "-dir",
                                      "/var/log/ws", "-keep", "-files", "999"}));

  // The port's failure was used up by the previous connect, so this time 7000 is read and the
  // directory read is the one that fails.
  wshost::store::failNextRead(kDirectoryId);
  EXPECT_FALSE(run(Step::connectModule).confirmed);
  wshost::store::notify(1);
  settle();
  // The directory field was already emptied when its read threw, so -dir, -keep and -files are all
  // missing; neither the old nor the new path appears.
  EXPECT_EQ(wshost::engine::arguments(),
            (std::vector<std::string>{"-fwdport", "7000", "-fwdhost", "newhost"}));
}

}  // namespace
}  // namespace wstest
