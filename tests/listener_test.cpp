// The settings-change listener: each notification copies one setting and
// restarts the engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine_control.h"
#include "module_support/module_host.h"
#include "module_support/settings.h"
#include "storelib/store_control.h"

namespace wstest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The state each test starts from. All four options are present in the arguments, so a change to
// one setting shows as a difference in just that option.
const Settings kInitial{1, "loghost", 5140, "/logs"};

// The engine lines of one restart. The exit code is fetched after the stop and before the new
// parameters are set, and those must be set before the start.
std::vector<std::string> restart(const std::vector<std::string>& argv) {
  return {"engine Stop", "engine GetExitCode result=0", setParametersLine(argv),
          "engine Start result=0"};
}

// Starts each test with the engine running and the listener subscribed, and with a journal that
// holds nothing from the setup.
class ListenerTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // Has to come after the base setup and before connect: connect takes its first values from the
    // store.
    presetSettings(kInitial);
    steps({Step::registerModule, Step::connectModule});
    clearJournal();
  }
};

// One notification: the store read it must cause, if any, and the full argument list the engine
// must restart with.
struct ChangeCase {
  const char* name;
  std::int32_t id;
  std::optional<wshost::store::AttributeValue> value;  // none: notify only
  std::vector<std::string> read;
  std::vector<std::string> argv;
};

std::ostream& operator<<(std::ostream& out, const ChangeCase& c) { return out << c.name; }

// A case changes one setting at most, so the other arguments must stay as kInitial gave them. An
// empty hostname removes -fwdhost together with its value. The listener reads logging with getBool
// although connect uses getInt, so a stored 2 counts as true and keeps -ml.
const ChangeCase kChangeCases[] = {
    {"Port",
     kPortId,
     std::int32_t{6000},
     {"store getInt id=" + std::to_string(kPortId) + " index=0 value=6000"},
     {"-ml", "-fwdport", "6000", "-fwdhost", "loghost", "-dir", "/logs", "-keep", "-files", "999"}},
    {"Hostname",
     kHostnameId,
     std::string("otherhost"),
     {"store getString id=" + std::to_string(kHostnameId) + " index=0 value=\"otherhost\""},
     {"-ml", "-fwdport", "5140", "-fwdhost", "otherhost", "-dir", "/logs", "-keep", "-files",
      "999"}},
    {"EmptyHostname",
     kHostnameId,
     std::string(""),
     {"store getString id=" + std::to_string(kHostnameId) + " index=0 value=\"\""},
     {"-ml", "-fwdport", "5140", "-dir", "/logs", "-keep", "-files", "999"}},
    {"MlLoggingReadAsBool",
     kMlLoggingId,
     std::int32_t{0},
     {"store getBool id=" + std::to_string(kMlLoggingId) + " index=0 value=false"},
     {"-fwdport", "5140", "-fwdhost", "loghost", "-dir", "/logs", "-keep", "-files", "999"}},
    {"MlLoggingTwoIsOnForTheBoolRead",
     kMlLoggingId,
     std::int32_t{2},
     {"store getBool id=" + std::to_string(kMlLoggingId) + " index=0 value=true"},
     {"-ml", "-fwdport", "5140", "-fwdhost", "loghost", "-dir", "/logs", "-keep", "-files", "999"}},
    {"Directory",
     kDirectoryId,
     std::string("/other"),
     {"store getString id=" + std::to_string(kDirectoryId) + " index=0 value=\"/other\""},
     {"-ml", "-fwdport", "5140", "-fwdhost", "loghost", "-dir", "/other", "-keep", "-files",
      "999"}},
    {"UnknownIdReadsNothingAndStillRestarts",
     4711,
     std::nullopt,
     {},
     {"-ml", "-fwdport", "5140", "-fwdhost", "loghost", "-dir", "/logs", "-keep", "-files", "999"}},
    {"SameValueAgainStillRestarts",
     kHostnameId,
     std::nullopt,
     {"store getString id=" + std::to_string(kHostnameId) + " index=0 value=\"loghost\""},
     {"-ml", "-fwdport", "5140", "-fwdhost", "loghost", "-dir", "/logs", "-keep", "-files", "999"}},
};

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class ListenerChangeTest : public ListenerTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ListenerChangeTest, ReadsAtMostOneSettingThenRestartsTheEngine) {
  const ChangeCase& c = GetParam();
  if (c.value) {
    wshost::store::write(c.id, *c.value);
  } else {
    // Without a new value the store is told to notify directly, which reaches ids that hold no
    // setting and values that have not changed.
    wshost::store::notify(c.id);
  }
  settle();
  // The notification comes first, then the single read or none, then the restart: the engine must
  // not be stopped before the new value is in.
  std::vector<std::string> expected{"store notify " + kNodeField + " id=" + std::to_string(c.id)};
  expected.insert(expected.end(), c.read.begin(), c.read.end());
  const auto engine = restart(c.argv);
  expected.insert(expected.end(), engine.begin(), engine.end());
  // The filter takes in all services, so a read of a second setting or a call on the firewall
  // rules would fail the case as well.
  EXPECT_THAT(lines(kServiceCalls), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(Ids, ListenerChangeTest, ::testing::ValuesIn(kChangeCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The restart traces exactly as stop and startWithSettings do; the callback
// adds none of its own.
TEST_F(ListenerTest, RestartTracesAsStopAndStart) {
  wshost::store::write(kPortId, std::int32_t{1});
  settle();
  // Six of the seven lines belong to the ordinary stop and start paths and all are level 2; a
  // trace from the callback itself would be an additional element.
  EXPECT_THAT(
      lines({"tlg"}),
      ElementsAre(traceLine(2, "kiv::Wirescribe::stop", "Wirescribe stopped"),
                  traceLine(2, "kiv::Wirescribe::stop", "Wirescribe exitcode ok"),
                  traceLine(2, "kiv::Wirescribe::startWithSettings", "M&L logging is : ENABLED"),
                  traceLine(2, "kiv::Wirescribe::startWithSettings", "Hostname is : loghost"),
                  traceLine(2, "kiv::Wirescribe::startWithSettings", "PortId is : 1"),
                  traceLine(2, "kiv::Wirescribe::startWithSettings", "Directory is : /logs"),
                  traceLine(2, "kiv::Wirescribe::startWithSettings", "Wirescribe started")));
}

// Notifications are not coalesced: each one stops and starts the engine, with
// the value the store holds when it is delivered.
TEST_F(ListenerTest, TwoNotificationsRestartTwice) {
  // The write brings a notification of its own and the explicit notify adds a second for the same
  // id.
  wshost::store::write(kPortId, std::int32_t{2});
  wshost::store::notify(kPortId);
  settle();
  const auto once = restart(
      {"-ml", "-fwdport", "2", "-fwdhost", "loghost", "-dir", "/logs", "-keep", "-files", "999"});
  std::vector<std::string> twice(once);
  // Both halves are equal because the store already holds 2 at either delivery; a merged
  // notification would give only four engine lines instead of eight.
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_THAT(lines({"engine"}), ElementsAreArray(twice));
}

TEST_F(ListenerTest, NotificationAfterStopModuleStartsTheEngineAgain) {
  // Stopping closes the rules and the engine but leaves the subscription in place; that ends with
  // disconnect.
  step(Step::stopModule);
  EXPECT_FALSE(wshost::engine::running());
  clearJournal();
  wshost::store::write(kHostnameId, std::string("after-stop"));
  settle();
  // The restart does not ask whether the engine runs: Stop and GetExitCode are called again on the
  // stopped engine before it is started.
  EXPECT_THAT(lines({"engine"}),
              ElementsAreArray(restart({"-ml", "-fwdport", "5140", "-fwdhost", "after-stop", "-dir",
                                        "/logs", "-keep", "-files", "999"})));
  EXPECT_TRUE(wshost::engine::running());
}

// The store recognises the listener by the object, though the reference it
// gets at unsubscribe has a count of its own.
TEST_F(ListenerTest, UnsubscribeUsesAReferenceOfItsOwnAndEndsNotifications) {
  step(Step::disconnectModule);
  EXPECT_THAT(lines({"store"}),
              ::testing::Contains("store unsubscribe " + kNodeField + " subscriber=1 found=true"));
  // The reference passed to unsubscribe does not share ownership with the one given at subscribe,
  // yet found=true shows the store matched them.
  EXPECT_FALSE(wshost::store::lastUnsubscribeSharedOwnership());
  clearJournal();
  wshost::store::write(kHostnameId, std::string("unheard"));
  settle();
  EXPECT_THAT(lines(), IsEmpty());
}

// The field keeps its old value, there is no restart, and the store sees the
// exception.
TEST_F(ListenerTest, FailingReadLeavesTheFieldAndSkipsTheRestart) {
  // Armed before the write, because the write is what triggers the read that has to fail.
  wshost::store::failNextRead(kHostnameId);
  wshost::store::write(kHostnameId, std::string("lost"));
  settle();
  // The exception leaves the callback before the restart, so the list ends with the store's
  // callback-error and holds no engine line.
  EXPECT_THAT(lines(kServiceCalls),
              ElementsAre("store notify " + kNodeField + " id=" + std::to_string(kHostnameId),
                          "store getString id=" + std::to_string(kHostnameId) +
                              " index=0 error=\"store: injected failure of "
                              "getString of attribute " +
                              std::to_string(kHostnameId) + "\"",
                          "store callback-error id=" + std::to_string(kHostnameId) +
                              " what=\"store: injected failure of "
                              "getString of attribute " +
                              std::to_string(kHostnameId) + "\""));
  clearJournal();
  // An id without a setting restarts the engine from the held fields and reads nothing; reading
  // the hostname here would fetch the stored "lost" and hide whether the old value was kept.
  wshost::store::notify(1);
  settle();
  EXPECT_THAT(wshost::engine::arguments(), ::testing::Contains("loghost"));
}

}  // namespace
}  // namespace wstest
