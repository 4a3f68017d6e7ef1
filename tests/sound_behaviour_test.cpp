// What the controller does where the host's services fail it or the
// framework skips a step: nothing missing is dereferenced, and no listener is
// destroyed while the store can still call it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "engine/engine_control.h"
#include "module_support/module_host.h"
#include "module_support/settings.h"
#include "platform/storelib.h"
#include "storelib/store_control.h"
#include "tarni/tarni_control.h"

namespace wstest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kFirewallFatal =
    fatalLine("kiv::Wirescribe::connectModule", "Failed to get TARNI firewall control");

int countOf(const std::vector<std::string>& all, const std::string& line) {
  return static_cast<int>(std::count(all.begin(), all.end(), line));
}

// Which service object goes missing, and what register then journals.
struct MissingCase {
  const char* name;
  void (*inject)();
  std::vector<std::string> registerCalls;
  bool clientCalls;  // whether the client exists to be asked and closed
};

std::ostream& operator<<(std::ostream& out, const MissingCase& c) { return out << c.name; }

const MissingCase kMissingCases[] = {
    {"FirewallControl",
     wshost::tarni::emptyFirewallControlOnce,
     {"store RegisterPersistClient name=\"Wirescribe\"", "tarni Connect empty=false",
      "tarni openClient name=\"Wirescribe\" empty=false"},
     true},
    {"Service",
     wshost::tarni::emptyServiceOnce,
     {"store RegisterPersistClient name=\"Wirescribe\"", "tarni Connect empty=true"},
     false},
    {"Client",
     wshost::tarni::emptyClientOnce,
     {"store RegisterPersistClient name=\"Wirescribe\"", "tarni Connect empty=false",
      "tarni openClient name=\"Wirescribe\" empty=true"},
     false},
};

class MissingSecurityObjectTest : public ModuleTest,
                                  public ::testing::WithParamInterface<MissingCase> {};

// The fatal event is reported once; no rule is touched, but the settings are
// read, the engine is started and later stopped, and every step confirms.
TEST_P(MissingSecurityObjectTest, ReportsOnceAndStillRunsTheEngine) {
  const MissingCase& c = GetParam();
  presetSettings({0, "loghost", 0, ""});
  c.inject();
  steps({Step::registerModule, Step::connectModule, Step::stopModule, Step::disconnectModule,
         Step::terminateModule});

  const std::vector<std::string> all = lines();
  EXPECT_EQ(countOf(all, kFirewallFatal), 1);
  const std::vector<std::string> tarni = lines({"tarni"});
  std::vector<std::string> expectedTarni;
  for (const auto& line : c.registerCalls) {
    if (line.rfind("tarni", 0) == 0) expectedTarni.push_back(line);
  }
  if (c.clientCalls) {
    expectedTarni.emplace_back("tarni getFirewallControl empty=true");
    expectedTarni.emplace_back("tarni closeClient");
  }
  EXPECT_THAT(tarni, ::testing::ElementsAreArray(expectedTarni));

  const auto fatal = std::find(all.begin(), all.end(), kFirewallFatal);
  const auto read =
      std::find(all.begin(), all.end(),
                "store getInt id=" + std::to_string(kMlLoggingId) + " index=0 value=0");
  EXPECT_LT(fatal, read) << "the fatal event comes before the settings are read";
  EXPECT_THAT(lines({"engine"}),
              ElementsAre(setParametersLine({"-fwdhost", "loghost"}), "engine Start result=0",
                          "engine Stop", "engine GetExitCode result=0"));
}

INSTANTIATE_TEST_SUITE_P(Objects, MissingSecurityObjectTest, ::testing::ValuesIn(kMissingCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ModuleTest, DisconnectWithoutListenerSkipsTheUnsubscribe) {
  step(Step::registerModule);
  clearJournal();
  step(Step::disconnectModule);
  EXPECT_THAT(lines(kServiceCalls), ElementsAre("tarni closeClient", "store release node=\"\"",
                                                "store UnregisterPersistClient"));
}

// The listener a second connect replaces is unsubscribed before the new one
// subscribes; afterwards a change reaches only the new listener.
TEST_F(ModuleTest, SecondConnectEndsTheFirstSubscriptionFirst) {
  steps({Step::registerModule, Step::connectModule});
  clearJournal();
  step(Step::connectModule);
  const std::vector<std::string> store = lines({"store", "tlg"});
  const auto unsubscribe = std::find(
      store.begin(), store.end(), "store unsubscribe " + kNodeField + " subscriber=1 found=true");
  const auto subscribe =
      std::find(store.begin(), store.end(), "store subscribe " + kNodeField + " subscriber=2");
  const auto destroyed = std::find(store.begin(), store.end(),
                                   traceLine(2, "kiv::Wirescribe::RemHelper::~RemHelper", ""));
  ASSERT_NE(unsubscribe, store.end());
  ASSERT_NE(subscribe, store.end());
  ASSERT_NE(destroyed, store.end());
  EXPECT_LT(unsubscribe, subscribe);
  EXPECT_LT(subscribe, destroyed);
  EXPECT_EQ(wshost::store::subscriptionCount(), 1);

  clearJournal();
  wshost::store::write(kPortId, std::int32_t{77});
  settle();
  EXPECT_EQ(
      countOf(lines({"store"}), "store notify " + kNodeField + " id=" + std::to_string(kPortId)),
      1);
  EXPECT_THAT(wshost::engine::arguments(), Contains("77"));
}

TEST_F(ModuleTest, TerminateWithoutDisconnectUnsubscribesBeforeDestroying) {
  steps({Step::registerModule, Step::connectModule, Step::stopModule});
  clearJournal();
  step(Step::terminateModule);
  EXPECT_THAT(lines({"store", "tlg"}),
              ElementsAre(traceLine(1, "kiv::Module::terminateModule", "terminateModule"),
                          traceLine(2, "kiv::Wirescribe::RemHelper::UnSubscribe", ""),
                          "store unsubscribe " + kNodeField + " subscriber=1 found=true",
                          traceLine(2, "kiv::Wirescribe::RemHelper::~RemHelper", "")));
  clearJournal();
  wshost::store::write(kHostnameId, std::string("nobody listens"));
  settle();
  EXPECT_THAT(lines(), IsEmpty());
}

// A host that unloads without disconnect or terminate leaves no subscription
// pointing into the unloaded library.
TEST_F(ModuleTest, UnloadWhileSubscribedEndsTheSubscription) {
  steps({Step::registerModule, Step::connectModule});
  unload();
  EXPECT_EQ(wshost::store::subscriptionCount(), 0);
  clearJournal();
  wshost::store::write(kHostnameId, std::string("after unload"));
  settle();
  EXPECT_THAT(lines(), IsEmpty());
}

// After disconnect the listener is unsubscribed; the unload destroys it
// without calling the store, whose thread is alive.
TEST_F(ModuleTest, UnloadAfterDisconnectDestroysTheListenerWithoutStoreCalls) {
  steps({Step::registerModule, Step::connectModule});
  wshost::store::write(kHostnameId, std::string("wakes the store thread"));
  settle();
  step(Step::disconnectModule);
  clearJournal();
  unload();
  EXPECT_THAT(lines({"store", "tarni", "engine"}), IsEmpty());
  EXPECT_THAT(lines({"tlg"}),
              ElementsAre(traceLine(2, "kiv::Wirescribe::~Wirescribe", ""),
                          traceLine(2, "kiv::Wirescribe::RemHelper::~RemHelper", "")));
}

// A subscriber of the test's own that holds the store's thread inside its
// callback until released.
class BlockingSubscriber final : public kiv::iface::storei::INotifyAttribute {
 public:
  void onAttributeChanged(kiv::iface::storei::NotifyAttributeData&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  void waitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// The unload runs the module's static destructor (on Windows under the loader
// lock) while the store's thread is busy in another subscriber's callback: it
// must finish without waiting for that thread, and the store must not call
// the unloaded listener afterwards.
TEST_F(ModuleTest, UnloadDoesNotWaitForTheStoresBusyThread) {
  using kiv::ctlrsvc::storelib::Resource;
  steps({Step::registerModule, Step::connectModule});
  Resource node;
  node.assign(Resource::getRoot()
                  .getChild(wshost::store::kSettingsParentNode, 0)
                  .getChild(wshost::store::kSettingsNode, 0));
  auto blocker = std::make_shared<BlockingSubscriber>();
  node.subscribeAttributeChanged(blocker);
  wshost::store::write(kHostnameId, std::string("held"));
  blocker->waitUntilEntered();

  auto unloading = std::async(std::launch::async, [this] {
    module = nullptr;
    library.reset();
  });
  const bool finished = unloading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  blocker->release();
  unloading.wait();
  EXPECT_TRUE(finished) << "the unload waited for the store's thread";
  settle();
  node.unsubscribeAttributeChanged(blocker);
  EXPECT_EQ(wshost::store::subscriptionCount(), 0);
}

}  // namespace
}  // namespace wstest
