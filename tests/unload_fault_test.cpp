// Faults of the host and of its services that the module must survive: an
// unload while the module's own change callback runs, a diagnostics service
// that fails inside a destructor or in the middle of a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <thread>

#include "journal/journal.h"
#include "module_support/module_host.h"
#include "module_support/settings.h"
#include "storelib/store_control.h"
#include "tlg/tlg_control.h"

namespace wstest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Written out here rather than taken from the module's header, so that a
// changed text fails this test.
const std::string kFallback =
    "<malformed format string, incorrect number of arguments or msg doesn't fit in buffer>";

constexpr auto kBound = std::chrono::seconds(10);

// Holds the thread that reaches it until released; every wait is bounded.
class Gate {
 public:
  void holdHere() {
    std::unique_lock<std::mutex> guard(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(guard, kBound, [this] { return released_; });
  }
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, kBound, [this] { return entered_; });
  }
  void release() {
    const std::lock_guard<std::mutex> guard(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

class UnloadFaultTest : public ModuleTest {
 protected:
  void TearDown() override {
    wshost::tlg::onMessage(nullptr);
    wshost::store::onRead(nullptr);
    ModuleTest::TearDown();
  }

  // Unloads on another thread while `gate` holds the store's thread inside
  // the module's callback, lets the callback go on once the unload has had
  // time to begin, and tells whether the unload then finished in time.
  bool unloadWhileHeld(Gate& gate) {
    auto unloading = std::async(std::launch::async, [this] {
      module = nullptr;
      library.reset();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gate.release();
    return unloading.wait_for(kBound) == std::future_status::ready;
  }

  const std::thread::id testThread = std::this_thread::get_id();
};

// The fallback text is still intact for a callback that formats an overlong
// host name while the library is being unloaded.
TEST_F(UnloadFaultTest, FallbackTextSurvivesAnUnloadDuringTheCallback) {
  steps({Step::registerModule, Step::connectModule});
  clearJournal();
  Gate gate;
  wshost::tlg::onMessage([&](const std::string& text) {
    if (std::this_thread::get_id() != testThread && text.rfind("M&L logging is", 0) == 0) {
      gate.holdHere();
    }
  });
  wshost::store::write(302, std::string(9000, 'h'));
  ASSERT_TRUE(gate.waitUntilHeld());
  EXPECT_TRUE(unloadWhileHeld(gate));
  std::vector<std::string> texts;
  for (const wshost::Event& e : events()) {
    if (e.text("function") == "kiv::Wirescribe::startWithSettings") texts.push_back(e.text("text"));
  }
  EXPECT_THAT(texts, Contains(kFallback));
}

// A callback that was reading the changed setting when the unload began
// leaves without stopping or starting the engine, and nothing stays
// subscribed.
TEST_F(UnloadFaultTest, UnloadDuringTheModulesOwnCallbackSkipsTheRestart) {
  steps({Step::registerModule, Step::connectModule});
  clearJournal();
  Gate gate;
  wshost::store::onRead([&](std::int32_t id) {
    if (std::this_thread::get_id() != testThread && id == 302) gate.holdHere();
  });
  wshost::store::write(302, std::string("otherhost"));
  ASSERT_TRUE(gate.waitUntilHeld());
  EXPECT_TRUE(unloadWhileHeld(gate)) << "the unload did not finish";
  settle();
  EXPECT_THAT(lines({"engine"}), IsEmpty());
  EXPECT_THAT(lines({"store"}),
              Contains("store unsubscribe node=\"165/186\" subscriber=1 found=true"));
  EXPECT_EQ(wshost::store::subscriptionCount(), 0);
}

// The destructor's only trace fails; the listener is still destroyed and the
// step confirmed.
TEST_F(UnloadFaultTest, ListenerDestructorDropsItsFailingTrace) {
  steps({Step::registerModule, Step::connectModule, Step::stopModule, Step::disconnectModule});
  bool failed = false;
  wshost::tlg::onMessage([&](const std::string& text) {
    if (!failed && text.empty()) {
      failed = true;
      throw std::bad_alloc();
    }
  });
  clearJournal();
  step(Step::terminateModule);
  EXPECT_TRUE(failed);
  EXPECT_THAT(lines({"tlg"}),
              ElementsAre(traceLine(1, "kiv::Module::terminateModule", "terminateModule")));
}

// The controller's destructor trace fails at unload; the subscription the
// host left behind is still ended.
TEST_F(UnloadFaultTest, ControllerDestructorDropsItsFailingTrace) {
  steps({Step::registerModule, Step::connectModule});
  bool failed = false;
  wshost::tlg::onMessage([&](const std::string& text) {
    if (!failed && text.empty()) {
      failed = true;
      throw std::bad_alloc();
    }
  });
  clearJournal();
  unload();
  EXPECT_TRUE(failed);
  EXPECT_THAT(lines({"tlg"}), Not(Contains(traceLine(2, "kiv::Wirescribe::~Wirescribe", ""))));
  EXPECT_THAT(lines({"store"}),
              Contains("store unsubscribe node=\"165/186\" subscriber=1 found=true"));
  EXPECT_EQ(wshost::store::subscriptionCount(), 0);
}

// A restart that fails after the engine was stopped leaves logging off; the
// module says so with a fatal event before the failure passes to the store.
TEST_F(UnloadFaultTest, RestartThatFailsAfterTheStopIsReported) {
  steps({Step::registerModule, Step::connectModule});
  clearJournal();
  wshost::tlg::onMessage([](const std::string& text) {
    if (text.rfind("M&L logging is", 0) == 0) throw std::bad_alloc();
  });
  wshost::store::write(302, std::string("otherhost"));
  settle();
  wshost::tlg::onMessage(nullptr);
  EXPECT_THAT(lines({"engine", "tlg", "store"}),
              ElementsAre("store notify node=\"165/186\" id=302",
                          "store getString id=302 index=0 value=\"otherhost\"", "engine Stop",
                          traceLine(2, "kiv::Wirescribe::stop", "Wirescribe stopped"),
                          "engine GetExitCode result=0",
                          traceLine(2, "kiv::Wirescribe::stop", "Wirescribe exitcode ok"),
                          fatalLine("kiv::Wirescribe::RemHelper::onAttributeChanged",
                                    "Failed to restart Wirescribe after a settings change"),
                          "store callback-error id=302 what=\"std::bad_alloc\""));
}

// Loads the module, holds the store's thread inside the module's callback and
// ends the process: the library's static destructor then runs while the
// callback is still at work. Fatal events are echoed to stderr.
void exitWhileTheCallbackIsHeld() {
  resetHost();
  std::string error;
  std::unique_ptr<wshost::ModuleLibrary> library =
      wshost::ModuleLibrary::open(wshost::defaultModulePath(), error);
  if (!library) std::_Exit(2);
  kiv::iface::mfw2::IModule* module = library->getModule("WIRESCRIBE Module");
  if (module == nullptr) std::_Exit(2);
  module->run(Step::registerModule);
  module->run(Step::connectModule);
  const std::thread::id testThread = std::this_thread::get_id();
  // Never destroyed: the held thread still waits on it while the process ends.
  static Gate* const gate = new Gate();
  wshost::store::onRead([testThread](std::int32_t id) {
    if (std::this_thread::get_id() != testThread && id == 302) gate->holdHere();
  });
  wshost::Journal::instance().addSink([](const wshost::Event& e) {
    if (e.op == "fatal")
      static_cast<void>(std::fprintf(stderr, "%s\n", wshost::describe(e).c_str()));
  });
  wshost::store::write(302, std::string("otherhost"));
  if (!gate->waitUntilHeld()) std::_Exit(3);
  static wshost::ModuleLibrary* const kept = library.release();  // unloaded by the process's end
  static_cast<void>(kept);
  // The process's end is the test: it runs the library's static destructor.
  std::exit(0);  // NOLINT(concurrency-mt-unsafe)
}

// The unload stops waiting for a callback that does not leave, says so with a
// fatal event, and the process still ends.
TEST(UnloadFaultDeathTest, UnloadStopsWaitingForAStuckCallbackAndReportsIt) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(exitWhileTheCallbackIsHeld(), ::testing::ExitedWithCode(0),
              "function=\"kiv::Wirescribe::closeForUnload\" tag=\"WIRESCRIBE\" "
              "text=\"Wirescribe unloaded while a settings change was still in progress\"");
}

}  // namespace
}  // namespace wstest
