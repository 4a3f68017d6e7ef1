// The forwarder over RELP against a real rsyslog with imrelp: every record
// arrives, and none is lost when the collector is killed mid-stream and
// started again on the same port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "forward/forwarder.h"
#include "support/report_log.h"
#include "support/rsyslog_collector.h"
#include "support/temp_directory.h"

namespace {

using std::chrono::milliseconds;
using testing::ElementsAreArray;
using wsengine::Forwarder;
using wsengine::ForwardSettings;
using wsengine::ForwardTransport;
using wstest::CollectedMessage;
using wstest::RsyslogCollector;

constexpr milliseconds kArrival{60000};

wsengine::Record record(const std::string& message) {
  wsengine::Record r;
  r.received = std::chrono::system_clock::now();
  r.message = message;
  return r;
}

std::string message(int i) {
  return "<134>1 2026-12-24T10:00:00.000000+00:00 relp-host app - - - record " + std::to_string(i);
}

CollectedMessage parsed(int i) {
  return {"134", "relp-host", "app", "record " + std::to_string(i)};
}

ForwardSettings relpSettings() {
  ForwardSettings settings;
  settings.transport = ForwardTransport::Relp;
  return settings;
}

// How often each record arrived, by its number; -1 collects what is not ours.
std::map<int, int> arrivals(const std::vector<CollectedMessage>& got) {
  std::map<int, int> seen;
  for (const CollectedMessage& m : got) {
    constexpr std::string_view kPrefix = "record ";
    const bool ours = m.appName == "app" && m.msg.compare(0, kPrefix.size(), kPrefix) == 0;
    ++seen[ours ? std::stoi(m.msg.substr(kPrefix.size())) : -1];
  }
  return seen;
}

class RelpForwardTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!RsyslogCollector::installed() || !RsyslogCollector::relpInstalled()) {
      GTEST_SKIP() << "rsyslogd with imrelp is not installed (Debian packages rsyslog and "
                      "rsyslog-relp); .ci/run installs them";
    }
  }
  wstest::TempDirectory dir_;
  wstest::ReportLog log_;
};

TEST_F(RelpForwardTest, EveryRecordArrivesOnceInOrderAndAcknowledged) {
  RsyslogCollector collector(dir_.path(), ForwardTransport::Relp);
  ASSERT_TRUE(collector.startOnFreePort()) << collector.why();
  Forwarder forwarder("127.0.0.1", collector.port(), relpSettings(), log_.path());
  ASSERT_EQ(forwarder.start(), 0);
  constexpr int kCount = 3000;
  std::vector<CollectedMessage> expected;
  for (int i = 0; i < kCount; ++i) {
    forwarder.accept(record(message(i)));
    expected.push_back(parsed(i));
  }
  ASSERT_TRUE(collector.waitForCount(kCount, kArrival)) << collector.messages().size();
  forwarder.stop();
  EXPECT_THAT(collector.messages(), ElementsAreArray(expected));
  const auto counters = forwarder.counters();
  EXPECT_EQ(counters.acknowledged, static_cast<std::uint64_t>(kCount));
  EXPECT_EQ(counters.forwarded, static_cast<std::uint64_t>(kCount));
  EXPECT_EQ(counters.resent, 0u);
  EXPECT_EQ(counters.queued, 0u);
  EXPECT_EQ(counters.droppedAtStop, 0u);
}

TEST_F(RelpForwardTest, CollectorKilledAndRestartedMidStreamLosesNothing) {
  RsyslogCollector collector(dir_.path(), ForwardTransport::Relp);
  ASSERT_TRUE(collector.startOnFreePort()) << collector.why();
  const int port = collector.port();
  Forwarder forwarder("127.0.0.1", port, relpSettings(), log_.path());
  ASSERT_EQ(forwarder.start(), 0);
  constexpr int kCount = 20000;
  // About two seconds of stream at 10,000 records a second.
  std::thread source([&] {
    for (int i = 0; i < kCount; ++i) {
      forwarder.accept(record(message(i)));
      if (i % 100 == 99) std::this_thread::sleep_for(milliseconds(10));
    }
  });
  // Killed once a quarter of the stream is acknowledged, while the rest flows.
  const auto giveUp = std::chrono::steady_clock::now() + kArrival;
  while (forwarder.counters().acknowledged < kCount / 4 &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  collector.kill();
  // Started again on the same port (rsyslogd binds it itself; the port lies
  // below the ephemeral range, so no other test's client takes it meanwhile).
  const bool restarted = collector.start(port);
  source.join();
  ASSERT_TRUE(restarted) << collector.why();
  // Every record at least once: waits for the distinct count.
  std::map<int, int> seen;
  while (std::chrono::steady_clock::now() < giveUp) {
    seen = arrivals(collector.messages());
    if (seen.size() >= kCount) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  forwarder.stop();
  seen = arrivals(collector.messages());
  int lost = 0;
  int duplicates = 0;
  for (int i = 0; i < kCount; ++i) {
    const auto found = seen.find(i);
    if (found == seen.end()) {
      ++lost;
    } else {
      duplicates += found->second - 1;
    }
  }
  const auto counters = forwarder.counters();
  std::cout << "[relp] " << kCount << " records, lost " << lost << ", duplicates " << duplicates
            << ", resent " << counters.resent << "\n";
  RecordProperty("duplicates", duplicates);
  RecordProperty("resent", static_cast<int>(counters.resent));
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(seen.count(-1), 0u) << "records that are not ours arrived";
  // A record arrives twice only when it was sent again.
  EXPECT_LE(static_cast<std::uint64_t>(duplicates), counters.resent);
  EXPECT_EQ(counters.acknowledged, static_cast<std::uint64_t>(kCount));
  EXPECT_EQ(counters.forwarded, static_cast<std::uint64_t>(kCount));
  EXPECT_EQ(counters.droppedAtStop, 0u);
  EXPECT_EQ(counters.droppedQueueFull, 0u);
}

TEST_F(RelpForwardTest, AStopWithTheCollectorGoneCountsTheUnacknowledgedAsDroppedAtStop) {
  RsyslogCollector collector(dir_.path(), ForwardTransport::Relp);
  ASSERT_TRUE(collector.startOnFreePort()) << collector.why();
  ForwardSettings settings = relpSettings();
  settings.drainTime = milliseconds(300);
  Forwarder forwarder("127.0.0.1", collector.port(), settings, log_.path());
  ASSERT_EQ(forwarder.start(), 0);
  for (int i = 0; i < 100; ++i) forwarder.accept(record(message(i)));
  ASSERT_TRUE(collector.waitForCount(100, kArrival)) << collector.messages().size();
  collector.kill();
  for (int i = 100; i < 600; ++i) forwarder.accept(record(message(i)));
  forwarder.stop();
  const auto counters = forwarder.counters();
  EXPECT_EQ(counters.accepted, 600u);
  EXPECT_EQ(counters.acknowledged, counters.forwarded);
  EXPECT_EQ(counters.forwarded + counters.droppedAtStop, 600u);
  EXPECT_GE(counters.droppedAtStop, 500u);
  EXPECT_EQ(counters.queued, 0u);
}

}  // namespace
