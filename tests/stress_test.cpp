// The store's thread delivers notifications while the framework's thread runs
// the lifecycle: no deadlock, no data race (ThreadSanitizer in CI), and every
// step confirms.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "journal/journal.h"
#include "module_support/module_host.h"
#include "module_support/settings.h"
#include "storelib/store_control.h"

namespace wstest {
namespace {

TEST_F(ModuleTest, NotificationsDuringConnectStopAndDisconnectAreSerialised) {
  // Bounded both ways: at least kMinRounds rounds and until kMinDeliveries
  // notifications have reached the listener, at most kMaxRounds rounds.
  constexpr int kMinRounds = 60;
  constexpr int kMaxRounds = 20000;
  constexpr int kMinDeliveries = 200;
  constexpr int kMaxWrites = 1000000;
  wshost::Journal::instance().setRetain(false);
  presetSettings({1, "loghost", 5140, "/logs"});
  step(Step::registerModule);

  std::atomic<int> delivered{0};
  const int sink = wshost::Journal::instance().addSink([&](const wshost::Event& e) {
    if (e.svc == "store" && e.op == "notify") ++delivered;
  });
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kMaxWrites && !done.load(); ++i) {
      switch (i % 4) {
        case 0:
          wshost::store::write(kPortId, std::int32_t{i});
          break;
        case 1:
          wshost::store::write(kHostnameId, "host" + std::to_string(i));
          break;
        case 2:
          wshost::store::write(kMlLoggingId, std::int32_t{i % 2});
          break;
        default:
          wshost::store::write(kDirectoryId, "/logs/" + std::to_string(i));
          break;
      }
      if (i % 16 == 0) std::this_thread::yield();
    }
  });

  int unconfirmed = 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    for (Step s : {Step::connectModule, Step::stopModule, Step::disconnectModule}) {
      if (!module->run(s).confirmed) ++unconfirmed;
    }
    if (round >= kMinRounds && delivered.load() >= kMinDeliveries) break;
  }
  done = true;
  writer.join();
  settle();
  wshost::Journal::instance().removeSink(sink);
  EXPECT_EQ(unconfirmed, 0);
  EXPECT_GE(delivered.load(), kMinDeliveries) << "too few notifications reached the listener";
  EXPECT_EQ(wshost::store::subscriptionCount(), 0);
  wshost::Journal::instance().setRetain(true);
}

}  // namespace
}  // namespace wstest
