// The bounds against hostile TCP peers, through a real Engine on an ephemeral
// port with loopback clients: the budget of bytes held in unfinished frames,
// the limits on connections in all and per sender address, and the deadline
// of a whole frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_fixture.h"

namespace wstest {
namespace {

using ::testing::UnorderedElementsAreArray;

std::size_t reportsWith(const std::vector<std::string>& reports, const std::string& text) {
  std::size_t count = 0;
  for (const std::string& report : reports) {
    if (report.find(text) != std::string::npos) ++count;
  }
  return count;
}

std::vector<std::string> messagesWith(const CollectingSink& sink, const std::string& prefix) {
  std::vector<std::string> result;
  for (const std::string& m : sink.messages()) {
    if (m.rfind(prefix, 0) == 0) result.push_back(m);
  }
  return result;
}

constexpr std::size_t kBudget = std::size_t{256} * 1024;
constexpr std::size_t kHostileLine = 60000;
constexpr int kHostile = 12;
constexpr int kGoodMessages = 200;

class TcpHeldBudget : public EngineFixture {
 protected:
  void SetUp() override {
    configure("tcp://127.0.0.1:0", [](wsengine::EngineConfig& config) {
      config.heldBudget = kBudget;
      config.connectionThreads = 1;
      config.frameTimeout = std::chrono::minutes(10);
      config.frameDeadline = std::chrono::minutes(10);
    });
    ASSERT_EQ(engine_.start(), 0);
  }
};

// Twelve connections each hold a 60,000-byte line without its end: more than
// the 256 KiB budget. The ones over it give way, one report says so, what
// the rest hold stays within the budget, and a well-behaved sender's frames
// all arrive meanwhile. Once every hostile connection is gone nothing is held.
TEST_F(TcpHeldBudget, ConnectionsOverTheBudgetGiveWayWhileWholeFramesArrive) {
  TcpClient good(port("tcp"));
  ASSERT_TRUE(good.connected());
  std::vector<std::unique_ptr<TcpClient>> hostile;
  for (int i = 0; i < kHostile; ++i) {
    hostile.push_back(std::make_unique<TcpClient>(port("tcp")));
    ASSERT_TRUE(hostile.back()->connected());
    ASSERT_TRUE(hostile.back()->send("<13>hostile " + std::string(kHostileLine, 'h')));
    ASSERT_TRUE(good.send("<13>good-" + std::to_string(i) + "\n"));
  }
  // A buffer takes at most twice what its frame holds: at least this many gave way.
  const std::uint64_t leastClosed = kHostile - kBudget / kHostileLine;
  ASSERT_TRUE(eventually([&] { return engine_.counters().closedForBudget >= leastClosed; }))
      << "closed for the budget: " << engine_.counters().closedForBudget;
  ASSERT_TRUE(eventually([&] {
    const auto c = engine_.counters();
    return c.tcpHeldBytes > 0 && c.tcpHeldBytes <= kBudget;
  })) << "held: "
      << engine_.counters().tcpHeldBytes;
  for (int i = kHostile; i < kGoodMessages; ++i) {
    ASSERT_TRUE(good.send("<13>good-" + std::to_string(i) + "\n"));
  }
  ASSERT_TRUE(eventually([&] { return messagesWith(sink_, "<13>good-").size() == kGoodMessages; }))
      << messagesWith(sink_, "<13>good-").size() << " of " << kGoodMessages;
  const auto counters = engine_.counters();
  EXPECT_LE(counters.tcpHeldBytes, kBudget);
  EXPECT_EQ(reportsWith(reports(), "hold more than their budget"), 1u);
  EXPECT_TRUE(messagesWith(sink_, "<13>hostile").empty());
  hostile.clear();
  EXPECT_TRUE(eventually([&] { return engine_.counters().tcpHeldBytes == 0; }));
}

struct LimitCase {
  const char* name;
  std::size_t maxConnections;
  std::size_t maxPerSender;
  // Connections opened, in this order, from each source address.
  std::vector<std::pair<std::string, int>> opened;
  // Of those, the ones served (named "SOURCE#N"), then the refusals.
  std::vector<std::string> served;
  std::uint64_t refusedPerSender;
  std::uint64_t refusedInAll;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

const LimitCase kLimits[] = {
    {"PerSenderLimitRefusesTheSendersNewcomers",
     100,
     3,
     {{"127.0.0.1", 5}, {"127.0.0.2", 2}},
     {"127.0.0.1#0", "127.0.0.1#1", "127.0.0.1#2", "127.0.0.2#0", "127.0.0.2#1"},
     2,
     0},
    {"TotalLimitRefusesEveryNewcomer",
     4,
     10,
     {{"127.0.0.1", 3}, {"127.0.0.2", 3}},
     {"127.0.0.1#0", "127.0.0.1#1", "127.0.0.1#2", "127.0.0.2#0"},
     0,
     2},
    {"BothLimitsEachCountItsOwn",
     5,
     2,
     {{"127.0.0.1", 3}, {"127.0.0.2", 3}, {"127.0.0.3", 3}},
     {"127.0.0.1#0", "127.0.0.1#1", "127.0.0.2#0", "127.0.0.2#1", "127.0.0.3#0"},
     2,
     2},
};

class TcpConnectionLimits : public EngineFixture, public ::testing::WithParamInterface<LimitCase> {
 protected:
  void SetUp() override {
    const LimitCase& c = GetParam();
    configure("tcp://127.0.0.1:0", [c](wsengine::EngineConfig& config) {
      config.maxConnections = c.maxConnections;
      config.maxPerSender = c.maxPerSender;
    });
    ASSERT_EQ(engine_.start(), 0);
  }
};

// Connections are opened one after another, each taken in (served or
// refused) before the next; then each sends its name. Exactly the served
// ones arrive, the refusals are counted by cause, reported once per cause,
// and a connection refused is closed at once.
TEST_P(TcpConnectionLimits, OverALimitTheNewConnectionIsClosedAtOnce) {
  const LimitCase& c = GetParam();
  struct Opened {
    std::string name;
    std::unique_ptr<TcpClient> client;
  };
  std::vector<Opened> opened;
  for (const auto& [source, count] : c.opened) {
    for (int i = 0; i < count; ++i) {
      opened.push_back(
          {source + "#" + std::to_string(i), std::make_unique<TcpClient>(port("tcp"), source)});
      ASSERT_TRUE(opened.back().client->connected()) << opened.back().name;
      const std::uint64_t taken = opened.size();
      ASSERT_TRUE(eventually([&] {
        const auto counters = engine_.counters();
        return counters.connections + counters.refusedPerSender + counters.refusedInAll == taken;
      })) << opened.back().name
          << " was not taken in";
    }
  }
  for (Opened& o : opened) (void)o.client->send("<13>" + o.name + "\n");
  std::vector<std::string> expected;
  for (const std::string& name : c.served) expected.push_back("<13>" + name);
  ASSERT_TRUE(eventually([&] { return sink_.size() == expected.size(); }));
  EXPECT_THAT(sink_.messages(), UnorderedElementsAreArray(expected));
  const auto counters = engine_.counters();
  EXPECT_EQ(counters.connections, c.served.size());
  EXPECT_EQ(counters.refusedPerSender, c.refusedPerSender);
  EXPECT_EQ(counters.refusedInAll, c.refusedInAll);
  EXPECT_EQ(reportsWith(reports(), "as many as one sender may"), c.refusedPerSender > 0 ? 1u : 0u);
  EXPECT_EQ(reportsWith(reports(), "no room for more"), c.refusedInAll > 0 ? 1u : 0u);
  for (Opened& o : opened) {
    const bool served = std::find(c.served.begin(), c.served.end(), o.name) != c.served.end();
    if (!served) {
      EXPECT_TRUE(o.client->closedByPeer(5000)) << o.name << " was left open";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, TcpConnectionLimits, ::testing::ValuesIn(kLimits),
                         [](const auto& param) { return std::string(param.param.name); });

class TcpFrameDeadline : public EngineFixture {
 protected:
  void SetUp() override {
    configure("tcp://127.0.0.1:0", [](wsengine::EngineConfig& config) {
      config.frameTimeout = std::chrono::minutes(10);
      config.frameDeadline = std::chrono::milliseconds(300);
    });
    ASSERT_EQ(engine_.start(), 0);
  }
};

// One client trickles a frame a byte at a time, never silent for long; a
// second keeps a frame always unfinished, but each of its frames ends soon
// after it began. The trickled frame ends at the deadline as a bad frame;
// the second connection is served throughout.
TEST_F(TcpFrameDeadline, AFrameTrickledAByteAtATimeEndsAtTheDeadline) {
  TcpClient trickle(port("tcp"));
  TcpClient steady(port("tcp"));
  ASSERT_TRUE(trickle.connected() && steady.connected());
  ASSERT_TRUE(steady.send("<13>steady-0"));
  int steadySent = 1;
  // At most 20 s; the deadline ends it after about 0.3 s.
  for (int i = 0; i < 2000 && engine_.counters().pastFrameDeadline == 0; ++i) {
    if (!trickle.send("x")) break;
    if (i % 5 == 4) {
      ASSERT_TRUE(steady.send("\n<13>steady-" + std::to_string(steadySent)));
      ++steadySent;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(steady.send("\n"));
  EXPECT_TRUE(trickle.closedByPeer(5000)) << "the trickled frame was never ended";
  ASSERT_TRUE(eventually([&] {
    return messagesWith(sink_, "<13>steady-").size() == static_cast<std::size_t>(steadySent);
  })) << messagesWith(sink_, "<13>steady-").size()
      << " of " << steadySent;
  const auto counters = engine_.counters();
  EXPECT_EQ(counters.pastFrameDeadline, 1u);
  EXPECT_EQ(counters.badFrames, 1u);
  EXPECT_EQ(reportsWith(reports(), "did not end a frame within 300 ms of its first byte"), 1u);
  EXPECT_TRUE(messagesWith(sink_, "x").empty());
}

}  // namespace
}  // namespace wstest
