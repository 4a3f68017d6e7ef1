// TCP receive held back by a sink that pushes back: connections are read only
// as fast as the sink takes records, nothing is lost, reading stays fair, and
// stop still ends while the sink has no room.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_fixture.h"
#include "support/paced_sink.h"

namespace wstest {
namespace {

using ::testing::ElementsAreArray;

// "c<connection> m<number>"
std::string numbered(int connection, int number) {
  return "c" + std::to_string(connection) + " m" + std::to_string(number);
}

int connectionOf(const std::string& message) { return std::stoi(message.substr(1)); }

class TcpBackpressure : public EngineFixture {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    // A connection the engine closes at stop fails the client's send, not the test.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    configure(kLoopbackBoth,
              [this](wsengine::EngineConfig& config) { config.extraSinks = {&paced_}; });
    ASSERT_EQ(engine_.start(), 0);
  }

  // Sends `count` numbered messages on one connection as fast as it can, in
  // one thread per connection; each ends when its messages are sent or a send fails.
  void sendFast(int connection, int count) {
    senders_.emplace_back([this, connection, count] {
      TcpClient client(port_);
      std::string batch;
      for (int i = 0; i < count; ++i) {
        batch += numbered(connection, i) + "\n";
        if (batch.size() < 8192 && i + 1 < count) continue;
        if (!client.send(batch)) return;
        batch.clear();
      }
    });
  }
  void joinSenders() {
    for (std::thread& sender : senders_) sender.join();
    senders_.clear();
  }
  void TearDown() override {
    engine_.stop();
    joinSenders();
  }

  PacedSink paced_;
  std::uint16_t port_ = 0;
  std::vector<std::thread> senders_;
};

TEST_F(TcpBackpressure, FastConnectionsIntoASlowSinkLoseNothingAndKeepTheirOrder) {
  constexpr int kConnections = 4;
  constexpr int kPerConnection = 20000;
  port_ = port("tcp");
  for (int c = 0; c < kConnections; ++c) sendFast(c, kPerConnection);
  joinSenders();
  ASSERT_TRUE(eventually([&] {
    return paced_.arrivedCount() == std::size_t{kConnections} * kPerConnection;
  })) << paced_.arrivedCount()
      << " arrived, " << paced_.dropped() << " dropped";
  std::map<int, std::vector<std::string>> perConnection;
  for (const std::string& m : paced_.arrived()) perConnection[connectionOf(m)].push_back(m);
  for (int c = 0; c < kConnections; ++c) {
    std::vector<std::string> expected;
    expected.reserve(kPerConnection);
    for (int i = 0; i < kPerConnection; ++i) expected.push_back(numbered(c, i));
    ASSERT_THAT(perConnection[c], ElementsAreArray(expected)) << "connection " << c;
  }
  EXPECT_EQ(paced_.dropped(), 0u);
}

// One line per step from a slow client arrives among the fast connections'
// records, not after them: each of its lines is sent once a further share of
// the fast records has arrived, and all of them arrive before any fast
// connection's last record.
TEST_F(TcpBackpressure, SlowClientBesideFastOnesIsNotStarved) {
  constexpr int kFast = 3;
  constexpr int kPerFast = 30000;
  constexpr int kSlowLines = 20;
  constexpr std::size_t kStep = 500;
  port_ = port("tcp");
  TcpClient slow(port_);
  ASSERT_TRUE(slow.connected());
  for (int c = 1; c <= kFast; ++c) sendFast(c, kPerFast);
  for (int i = 0; i < kSlowLines; ++i) {
    ASSERT_TRUE(eventually([&] { return paced_.arrivedCount() >= (i + 1) * kStep; }))
        << "line " << i;
    ASSERT_TRUE(slow.send(numbered(0, i) + "\n"));
  }
  joinSenders();
  const std::size_t total = std::size_t{kFast} * kPerFast + kSlowLines;
  ASSERT_TRUE(eventually([&] { return paced_.arrivedCount() == total; }))
      << paced_.arrivedCount() << " of " << total << " arrived";
  const std::vector<std::string> arrived = paced_.arrived();
  std::vector<std::string> slowLines;
  std::size_t lastSlow = 0;
  std::map<int, std::size_t> lastFast;
  for (std::size_t at = 0; at < arrived.size(); ++at) {
    const int c = connectionOf(arrived[at]);
    if (c == 0) {
      slowLines.push_back(arrived[at]);
      lastSlow = at;
    } else {
      lastFast[c] = at;
    }
  }
  std::vector<std::string> expected;
  expected.reserve(kSlowLines);
  for (int i = 0; i < kSlowLines; ++i) expected.push_back(numbered(0, i));
  ASSERT_THAT(slowLines, ElementsAreArray(expected));
  for (const auto& [c, at] : lastFast) {
    EXPECT_LT(lastSlow, at) << "connection " << c << " ended before the slow client's last line";
  }
  EXPECT_EQ(paced_.dropped(), 0u);
}

// With the sink's consumer halted the connection threads wait for room; stop
// gives up at its drain time, and what it drops is counted and reported.
TEST_F(TcpBackpressure, StopWhileWaitingForRoomEndsAndCountsWhatItDrops) {
  paced_.halt(true);
  port_ = port("tcp");
  sendFast(0, 20000);
  sendFast(1, 20000);
  ASSERT_TRUE(eventually([&] { return paced_.waiting() > 0; }));
  auto stopped = std::async(std::launch::async, [this] { engine_.stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  stopped.get();
  joinSenders();
  const wsengine::EngineCounters counters = engine_.counters();
  ASSERT_GT(paced_.dropped(), 0u);
  EXPECT_EQ(paced_.heldCount() + paced_.dropped(), counters.tcpReceived);
  // Each connection thread reports its own drops.
  const std::string tail = " TCP messages dropped";
  std::uint64_t reportedDrops = 0;
  for (const std::string& report : reports()) {
    if (report.size() < tail.size() ||
        report.compare(report.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    const std::size_t number = report.rfind(' ', report.size() - tail.size() - 1);
    reportedDrops += std::stoull(report.substr(number + 1));
  }
  EXPECT_EQ(reportedDrops, paced_.dropped()) << ::testing::PrintToString(reports());
}

}  // namespace
}  // namespace wstest
