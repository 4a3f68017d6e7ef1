// Forwarding across a stop and the next start with a restart grace: a next
// run that forwards to the same place goes on with the forwarder of the run
// before (its queue and its connection), a collector that never reads holds
// up neither the stop nor the start, a forwarder no run takes over drains in
// the background and reports what it could not send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "support/loopback_receiver.h"
#include "support/transport_name.h"

namespace wstest {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAreArray;
using ::testing::SizeIs;
using wsengine::ForwardTransport;

// A connection's receive buffer at a held collector: small, so that what the
// engine cannot hand to the kernel stays in its queue.
constexpr int kSmallWindow = 64 * 1024;
// Enough bytes to fill the kernel's buffers of a held connection many times over.
constexpr int kManyRecords = 20000;
constexpr std::size_t kRecordBytes = 1000;
// Records a UDP collector takes in a burst without its socket overflowing,
// also under wine.
constexpr int kDatagrams = 200;

std::vector<std::string> numbered(const std::string& prefix, int count, std::size_t bytes = 0) {
  std::vector<std::string> messages;
  for (int i = 0; i < count; ++i) {
    std::string message = prefix + " " + std::to_string(i) + " ";
    if (message.size() < bytes) message.append(bytes - message.size(), 'x');
    messages.push_back(std::move(message));
  }
  return messages;
}

// The index of the first report that contains `text`, or -1.
long indexOf(const std::vector<std::string>& reports, const std::string& text) {
  const auto found = std::find_if(reports.begin(), reports.end(), [&](const std::string& report) {
    return report.find(text) != std::string::npos;
  });
  return found == reports.end() ? -1 : static_cast<long>(found - reports.begin());
}

class ForwardRestart : public EngineFixture {
 protected:
  // Listens on TCP (lossless into the engine) and forwards with `transport`.
  void setUpForwarding(ForwardTransport transport, milliseconds drain, milliseconds grace) {
    configure("tcp://127.0.0.1:0", [=](wsengine::EngineConfig& config) {
      config.forward.transport = transport;
      config.forward.drainTime = drain;
      config.restartGrace = grace;
    });
  }
  void forwardTo(int port) {
    engine_.setParameters({"-fwdhost", "127.0.0.1", "-fwdport", std::to_string(port)});
  }
  // Sends `messages` over a connection of its own and waits until the run
  // has taken them all (so far `taken` records in all).
  void feed(const std::vector<std::string>& messages, std::size_t& taken) {
    TcpClient client(port("tcp"));
    ASSERT_TRUE(client.connected());
    std::string bytes;
    for (const std::string& message : messages) bytes += message + "\n";
    ASSERT_TRUE(client.send(bytes));
    taken += messages.size();
    ASSERT_TRUE(eventually([&] { return sink_.size() >= taken; })) << sink_.size();
  }
};

class ForwardRestartOver : public ForwardRestart,
                           public ::testing::WithParamInterface<ForwardTransport> {};

TEST_P(ForwardRestartOver, TheSameCollectorGetsEveryRecordOnceInOrderFromOneForwarder) {
  LoopbackReceiver collector(GetParam());
  setUpForwarding(GetParam(), milliseconds(5000), milliseconds(5000));
  forwardTo(collector.port());
  ASSERT_EQ(engine_.start(), 0);
  std::size_t taken = 0;
  const int records = GetParam() == ForwardTransport::Udp ? kDatagrams : 2000;
  const std::vector<std::string> before = numbered("before", records);
  feed(before, taken);
  engine_.stop();
  ASSERT_EQ(engine_.start(), 0);
  const std::vector<std::string> after = numbered("after", records);
  feed(after, taken);
  std::vector<std::string> sent = before;
  sent.insert(sent.end(), after.begin(), after.end());
  ASSERT_TRUE(collector.waitForCount(sent.size(), milliseconds(20000))) << collector.count();
  engine_.stop();
  EXPECT_THAT(collector.messages(), ElementsAreArray(sent));
  if (GetParam() == ForwardTransport::Tcp) {
    EXPECT_EQ(collector.connections(), 1u) << "the next run connected again";
  } else {
    EXPECT_THAT(collector.senders(), SizeIs(1)) << "the next run sent from a socket of its own";
  }
  EXPECT_TRUE(reported("going on with the run before's queue"));
}

INSTANTIATE_TEST_SUITE_P(Transports, ForwardRestartOver,
                         ::testing::Values(ForwardTransport::Udp, ForwardTransport::Tcp),
                         TransportName());

TEST_F(ForwardRestart, ACollectorThatNeverReadsHoldsUpNeitherStopNorStart) {
  LoopbackReceiver collector(ForwardTransport::Tcp, "127.0.0.1", 0, kSmallWindow);
  collector.hold(true);
  // A drain time the stop would wait out if it waited for the collector.
  setUpForwarding(ForwardTransport::Tcp, milliseconds(60000), milliseconds(60000));
  forwardTo(collector.port());
  ASSERT_EQ(engine_.start(), 0);
  std::size_t taken = 0;
  const std::vector<std::string> before = numbered("before", kManyRecords, kRecordBytes);
  feed(before, taken);
  ASSERT_TRUE(eventually([&] { return collector.connections() == 1; }));
  engine_.stop();
  const wsengine::ForwardCounters stopped = engine_.counters().forwarding;
  EXPECT_EQ(stopped.droppedAtStop, 0u) << "the stop drained";
  EXPECT_GT(stopped.queued, 0u) << "the kernel took every record: nothing showed the stop waiting";
  ASSERT_EQ(engine_.start(), 0);
  // Start and stop have returned while the collector holds the one
  // connection unread.
  EXPECT_EQ(collector.count(), 0u);
  EXPECT_EQ(collector.connections(), 1u);
  const std::vector<std::string> after = numbered("after", 100);
  feed(after, taken);
  collector.hold(false);
  std::vector<std::string> sent = before;
  sent.insert(sent.end(), after.begin(), after.end());
  ASSERT_TRUE(collector.waitForCount(sent.size(), milliseconds(30000))) << collector.count();
  EXPECT_THAT(collector.messages(), ElementsAreArray(sent));
  EXPECT_EQ(collector.connections(), 1u);
  const wsengine::ForwardCounters second = engine_.counters().forwarding;
  EXPECT_EQ(second.carriedIn, stopped.queued);
  EXPECT_EQ(stopped.forwarded + second.forwarded, sent.size()) << "a record counted twice or never";
}

// What the run before forwarded to, and what becomes of it.
struct ElsewhereCase {
  const char* name;
  ForwardTransport transport;
  bool oldCollectorReads;
  int records;
  std::size_t bytes;
};

void PrintTo(const ElsewhereCase& c, std::ostream* os) { *os << c.name; }

class ForwardRestartElsewhere : public ForwardRestart,
                                public ::testing::WithParamInterface<ElsewhereCase> {};

TEST_P(ForwardRestartElsewhere, TheNewCollectorGetsOnlyTheNewRecordsAndTheOldDrainsBehind) {
  const ElsewhereCase& c = GetParam();
  LoopbackReceiver oldCollector(c.transport, "127.0.0.1", 0, kSmallWindow);
  oldCollector.hold(!c.oldCollectorReads);
  LoopbackReceiver newCollector(c.transport);
  setUpForwarding(c.transport, milliseconds(300), milliseconds(5000));
  forwardTo(oldCollector.port());
  ASSERT_EQ(engine_.start(), 0);
  std::size_t taken = 0;
  const std::vector<std::string> old = numbered("old", c.records, c.bytes);
  feed(old, taken);
  engine_.stop();
  const wsengine::ForwardCounters stopped = engine_.counters().forwarding;
  forwardTo(newCollector.port());
  ASSERT_EQ(engine_.start(), 0);
  const std::vector<std::string> fresh = numbered("new", kDatagrams);
  feed(fresh, taken);
  ASSERT_TRUE(newCollector.waitForCount(fresh.size(), milliseconds(20000))) << newCollector.count();
  engine_.stop();
  EXPECT_THAT(newCollector.messages(), ElementsAreArray(fresh));
  EXPECT_EQ(stopped.droppedAtStop, 0u) << "the stop drained";
  const std::string oldTarget = "127.0.0.1:" + std::to_string(oldCollector.port()) + " over";
  if (c.oldCollectorReads) {
    ASSERT_TRUE(oldCollector.waitForCount(old.size(), milliseconds(20000))) << oldCollector.count();
    EXPECT_THAT(oldCollector.messages(), ElementsAreArray(old));
    return;
  }
  // The old forwarder ends within its drain time after the start, which did
  // not wait for it: its end is reported after the new run's start.
  ASSERT_TRUE(eventually([&] { return reported("records not sent to " + oldTarget); }));
  const std::vector<std::string> lines = reports();
  const long newStart =
      indexOf(lines, "forwarding to 127.0.0.1:" + std::to_string(newCollector.port()) + " over");
  const long oldEnd = indexOf(lines, "records not sent to " + oldTarget);
  ASSERT_GE(newStart, 0);
  EXPECT_GT(oldEnd, newStart) << "the start waited for the old collector";
}

const ElsewhereCase kElsewhereCases[] = {
    {"UdpOldCollectorReads", ForwardTransport::Udp, true, kDatagrams, 0},
    {"TcpOldCollectorReads", ForwardTransport::Tcp, true, 2000, 0},
    {"TcpOldCollectorNeverReads", ForwardTransport::Tcp, false, kManyRecords, kRecordBytes},
};

INSTANTIATE_TEST_SUITE_P(Collectors, ForwardRestartElsewhere, ::testing::ValuesIn(kElsewhereCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ForwardRestart, WithoutANextStartTheForwarderDrainsAtTheGraceEndAndReports) {
  LoopbackReceiver collector(ForwardTransport::Tcp, "127.0.0.1", 0, kSmallWindow);
  collector.hold(true);
  setUpForwarding(ForwardTransport::Tcp, milliseconds(300), milliseconds(300));
  forwardTo(collector.port());
  ASSERT_EQ(engine_.start(), 0);
  std::size_t taken = 0;
  const std::vector<std::string> sent = numbered("record", kManyRecords, kRecordBytes);
  feed(sent, taken);
  engine_.stop();
  const wsengine::ForwardCounters stopped = engine_.counters().forwarding;
  EXPECT_EQ(stopped.droppedAtStop, 0u) << "the stop drained";
  EXPECT_GT(stopped.queued, 0u);
  ASSERT_TRUE(eventually([&] { return reported("records not sent to 127.0.0.1:"); }));
  // Every record reached the collector or is in the count reported.
  const std::string report =
      reports()[static_cast<std::size_t>(indexOf(reports(), "records not sent to 127.0.0.1:"))];
  const std::size_t at = report.find("stopped with ") + std::string("stopped with ").size();
  const std::size_t unsent = std::stoul(report.substr(at));
  EXPECT_GT(unsent, 0u);
  collector.hold(false);
  ASSERT_TRUE(eventually([&] { return collector.closedByPeer() == 1; }))
      << "the forwarder did not end its connection";
  EXPECT_EQ(collector.count() + unsent, sent.size());
  const std::vector<std::string> arrived = collector.messages();
  EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), sent.begin())) << "not in order";
}

}  // namespace
}  // namespace wstest
