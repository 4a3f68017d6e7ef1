#include "forward/forwarder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sockets/datagrams.h"
#include "sockets/socket_address.h"
#include "sockets/sockets.h"
#include "support/eventually.h"
#include "support/loopback_receiver.h"
#include "support/report_log.h"
#include "support/table_resolver.h"
#include "support/temp_directory.h"
#include "support/transport_name.h"

namespace {

using std::chrono::milliseconds;
using testing::ElementsAreArray;
using testing::SizeIs;
using wsengine::ForwardCounters;
using wsengine::Forwarder;
using wsengine::ForwardSettings;
using wsengine::ForwardTransport;
using wstest::eventually;
using wstest::LoopbackReceiver;

constexpr milliseconds kArrival{10000};

wsengine::Record record(std::string message) {
  wsengine::Record r;
  r.received = std::chrono::system_clock::now();
  r.sender = "127.0.0.1:40000";
  r.message = std::move(message);
  return r;
}

std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> messages;
  messages.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    messages.push_back("<165>1 2026-12-22T18:00:00.000Z host-a app-b - - - " + prefix + " " +
                       std::to_string(i));
  }
  return messages;
}

std::uint64_t accountedFor(const ForwardCounters& c) {
  return c.forwarded + c.queued + c.droppedQueueFull + c.droppedUnresolved + c.droppedTooLong +
         c.droppedSendError + c.droppedAtStop;
}

// Gives every message to the forwarder at once.
void feed(Forwarder& forwarder, const std::vector<std::string>& messages) {
  for (const std::string& message : messages) forwarder.accept(record(message));
}

// What the forwarder counted and reported, for a failure's message.
std::string whatHappened(const Forwarder& forwarder, const wstest::ReportLog& log,
                         const LoopbackReceiver& receiver) {
  const ForwardCounters c = forwarder.counters();
  std::string text = "accepted " + std::to_string(c.accepted) + ", forwarded " +
                     std::to_string(c.forwarded) + ", queued " + std::to_string(c.queued) +
                     ", dropped on a send error " + std::to_string(c.droppedSendError) +
                     ", unresolved " + std::to_string(c.droppedUnresolved) + "; received " +
                     std::to_string(receiver.count()) + "; reports:";
  for (const std::string& line : log.lines()) text += "\n  " + line;
  return text;
}

// Gives the messages in groups of 50, each once the one before has arrived at
// `receiver`, so that a UDP receiver keeps up. False when a group does not
// arrive within kArrival.
bool feedAsReceived(Forwarder& forwarder, const std::vector<std::string>& messages,
                    const LoopbackReceiver& receiver) {
  const std::size_t before = receiver.count();
  std::size_t given = 0;
  for (const std::string& message : messages) {
    forwarder.accept(record(message));
    if (++given % 50 == 0 && !receiver.waitForCount(before + given, kArrival)) return false;
  }
  return true;
}

ForwardSettings settingsFor(ForwardTransport transport) {
  ForwardSettings settings;
  settings.transport = transport;
  return settings;
}

// UDP with no size limit below a datagram's: what a datagram cannot carry.
ForwardSettings udpWithoutSizeLimit() {
  ForwardSettings settings;
  settings.maxMessage = std::size_t{1} << 20;
  return settings;
}

class ForwardOverTransportTest : public testing::TestWithParam<ForwardTransport> {};

TEST_P(ForwardOverTransportTest, EveryMessageArrivesOnceInOrderAsItsBytes) {
  LoopbackReceiver receiver(GetParam());
  wstest::ReportLog log;
  Forwarder forwarder("127.0.0.1", receiver.port(), settingsFor(GetParam()), log.path());
  ASSERT_EQ(forwarder.start(), 0);
  std::vector<std::string> messages = numbered("message", 500);
  // Bytes that are no part of a file line reach the collector as they are.
  messages.emplace_back("<13>Dec 22 18:00:00 host-a app-b: two\nlines\tand a tab");
  messages.emplace_back("");
  ASSERT_TRUE(feedAsReceived(forwarder, messages, receiver))
      << whatHappened(forwarder, log, receiver);
  ASSERT_TRUE(receiver.waitForCount(messages.size(), kArrival))
      << whatHappened(forwarder, log, receiver);
  forwarder.stop();
  EXPECT_THAT(receiver.messages(), ElementsAreArray(messages));
  const ForwardCounters counters = forwarder.counters();
  EXPECT_EQ(counters.accepted, messages.size());
  EXPECT_EQ(counters.forwarded, messages.size());
  EXPECT_EQ(accountedFor(counters), counters.accepted);
  EXPECT_FALSE(receiver.sawBadFrame());
}

TEST_P(ForwardOverTransportTest, AHostThatDoesNotResolveIsReportedOnceAndRetried) {
  wstest::TableResolver names;
  names.set("someone.else", {"127.0.0.1"});
  LoopbackReceiver receiver(GetParam());
  wstest::ReportLog log;
  Forwarder forwarder("collector.test", receiver.port(), settingsFor(GetParam()), log.path(),
                      names);
  ASSERT_EQ(forwarder.start(), 0);
  const std::vector<std::string> early = numbered("early", 20);
  // Each round of records is followed by one more failed resolution.
  for (std::size_t round = 0; round < 3; ++round) {
    feed(forwarder, early);
    ASSERT_TRUE(eventually([&] { return names.calls() >= round + 2; })) << names.calls();
  }
  EXPECT_THAT(log.containing("cannot resolve \"collector.test\""), SizeIs(1));
  EXPECT_EQ(receiver.count(), 0u);
  names.set("collector.test", {"127.0.0.1"});
  const std::vector<std::string> later = numbered("later", 20);
  // UDP drops while unresolved, TCP queues: either way the name is retried
  // and what follows arrives once it resolves.
  bool arrived = false;
  for (int round = 0; round < 100 && !arrived; ++round) {
    forwarder.accept(record("probe"));
    arrived = receiver.waitForCount(1, milliseconds(100));
  }
  ASSERT_TRUE(arrived) << whatHappened(forwarder, log, receiver);
  forwarder.stop();
  const ForwardCounters counters = forwarder.counters();
  if (GetParam() == ForwardTransport::Udp) {
    EXPECT_GE(counters.droppedUnresolved, early.size() * 3);
  } else {
    EXPECT_EQ(counters.droppedUnresolved, 0u);
    const std::vector<std::string> got = receiver.messages();
    ASSERT_GE(got.size(), early.size() * 3);
    EXPECT_EQ(got[0], early[0]);  // queued while unresolved, then sent first
  }
  EXPECT_THAT(log.containing("resolves again"), SizeIs(1));
  EXPECT_EQ(accountedFor(counters), counters.accepted);
}

TEST_P(ForwardOverTransportTest, FollowsACollectorThatMovesToANewAddress) {
  wstest::TableResolver names;
  LoopbackReceiver before(GetParam(), "127.0.0.1");
  LoopbackReceiver after(GetParam(), "::1", before.port());
  names.set("collector.test", {"127.0.0.1"});
  ForwardSettings settings = settingsFor(GetParam());
  settings.resolveInterval = std::chrono::seconds(1);
  wstest::ReportLog log;
  Forwarder forwarder("collector.test", before.port(), settings, log.path(), names);
  ASSERT_EQ(forwarder.start(), 0);
  const std::vector<std::string> first = numbered("first", 100);
  ASSERT_TRUE(feedAsReceived(forwarder, first, before));
  ASSERT_TRUE(before.waitForCount(first.size(), kArrival));

  names.set("collector.test", {"::1"});
  bool moved = false;
  for (int round = 0; round < 100 && !moved; ++round) {
    forwarder.accept(record("marker"));
    moved = after.waitForCount(1, milliseconds(100));
  }
  ASSERT_TRUE(moved) << "no record reached the new address";
  // Every marker sent so far has reached one receiver or the other.
  ASSERT_TRUE(eventually([&] {
    const ForwardCounters now = forwarder.counters();
    return now.queued == 0 && before.count() + after.count() == now.forwarded;
  }));
  const std::size_t atOld = before.count();
  const std::size_t markers = after.count();
  const std::vector<std::string> second = numbered("second", 100);
  ASSERT_TRUE(feedAsReceived(forwarder, second, after));
  ASSERT_TRUE(after.waitForCount(markers + second.size(), kArrival));
  forwarder.stop();
  EXPECT_EQ(before.count(), atOld);
  std::vector<std::string> tail = after.messages();
  tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(markers));
  EXPECT_THAT(tail, ElementsAreArray(second));
  EXPECT_THAT(log.containing("now resolves to [::1]"), SizeIs(1));
}

// The first lookup never ends: records wait for an address, and a stop still
// ends in its drain time, counting them. A stop that waited for the lookup
// would never return.
TEST_P(ForwardOverTransportTest, StopEndsWhileTheFirstLookupNeverEnds) {
  wstest::TableResolver names;
  names.hold("collector.test");
  ForwardSettings settings = settingsFor(GetParam());
  settings.drainTime = milliseconds(200);
  wstest::ReportLog log;
  Forwarder forwarder("collector.test", 514, settings, log.path(), names);
  ASSERT_EQ(forwarder.start(), 0);
  ASSERT_TRUE(eventually([&] { return names.waiting() == 1; }));
  feed(forwarder, numbered("waiting", 100));
  EXPECT_EQ(forwarder.counters().queued, 100u);
  forwarder.stop();
  const ForwardCounters counters = forwarder.counters();
  EXPECT_EQ(counters.droppedAtStop, 100u);
  EXPECT_EQ(counters.forwarded, 0u);
  EXPECT_EQ(counters.droppedUnresolved, 0u);
  EXPECT_EQ(accountedFor(counters), counters.accepted);
  EXPECT_EQ(names.calls(), 1u);
  EXPECT_THAT(log.containing("stopped with 100 records not sent"), SizeIs(1));
  EXPECT_THAT(log.containing("cannot resolve"), SizeIs(0));
}

// A lookup that does not end leaves the address in use as it was: records go
// on arriving there, and once the answer comes the forwarder follows it.
TEST_P(ForwardOverTransportTest, KeepsSendingToTheLastAddressWhileALookupHangs) {
  wstest::TableResolver names;
  LoopbackReceiver before(GetParam(), "127.0.0.1");
  LoopbackReceiver after(GetParam(), "::1", before.port());
  names.set("collector.test", {"127.0.0.1"});
  ForwardSettings settings = settingsFor(GetParam());
  settings.resolveInterval = std::chrono::seconds(1);
  settings.drainTime = milliseconds(200);
  wstest::ReportLog log;
  Forwarder forwarder("collector.test", before.port(), settings, log.path(), names);
  ASSERT_EQ(forwarder.start(), 0);
  const std::vector<std::string> first = numbered("first", 100);
  ASSERT_TRUE(feedAsReceived(forwarder, first, before));
  names.hold("collector.test");
  // The next resolution, a resolve interval on, starts and does not end.
  ASSERT_TRUE(eventually([&] { return names.waiting() == 1; }));
  const std::vector<std::string> meanwhile = numbered("meanwhile", 200);
  ASSERT_TRUE(feedAsReceived(forwarder, meanwhile, before));
  ASSERT_TRUE(before.waitForCount(first.size() + meanwhile.size(), kArrival));
  EXPECT_EQ(names.waiting(), 1u) << "the lookup under way was dropped or answered";
  names.set("collector.test", {"::1"});
  names.release("collector.test");
  bool moved = false;
  for (int round = 0; round < 100 && !moved; ++round) {
    forwarder.accept(record("marker"));
    moved = after.waitForCount(1, milliseconds(100));
  }
  ASSERT_TRUE(moved) << "no record reached the address of the late answer";
  forwarder.stop();
  std::vector<std::string> expected = first;
  expected.insert(expected.end(), meanwhile.begin(), meanwhile.end());
  std::vector<std::string> atOld = before.messages();
  ASSERT_GE(atOld.size(), expected.size());
  atOld.resize(expected.size());
  EXPECT_THAT(atOld, ElementsAreArray(expected));
  EXPECT_THAT(log.containing("now resolves to [::1]"), SizeIs(1));
  EXPECT_THAT(log.containing("cannot resolve"), SizeIs(0));
}

INSTANTIATE_TEST_SUITE_P(Transports, ForwardOverTransportTest,
                         testing::Values(ForwardTransport::Udp, ForwardTransport::Tcp),
                         wstest::TransportName());

// A message past the forwarding size limit arrives once, cut at a character
// boundary at most the limit long, over either transport; shorter ones arrive
// whole. The first cut is reported, every cut counted.
struct CutCase {
  const char* name;
  ForwardTransport transport;
  std::string message;
  std::size_t arrives;  // bytes of it that arrive
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

const std::string kTwoByte = "\xc3\xa9";        // é
const std::string kThreeByte = "\xe2\x82\xac";  // €
const CutCase kCutCases[] = {
    {"TcpTwentyKilobytesToTheLimit", ForwardTransport::Tcp, std::string(20000, 'a'), 8192},
    {"UdpTwentyKilobytesToTheLimit", ForwardTransport::Udp, std::string(20000, 'a'), 8192},
    {"TcpTwoByteCharacterAcrossTheLimitLeftOut", ForwardTransport::Tcp,
     std::string(8191, 'a') + kTwoByte + "tail", 8191},
    {"UdpThreeByteCharacterAcrossTheLimitLeftOut", ForwardTransport::Udp,
     std::string(8190, 'a') + kThreeByte + "tail", 8190},
    {"TcpCharacterEndingAtTheLimitKept", ForwardTransport::Tcp,
     std::string(8189, 'a') + kThreeByte + "tail", 8192},
    {"TcpExactlyTheLimitWhole", ForwardTransport::Tcp, std::string(8192, 'b'), 8192},
};

class ForwardSizeLimitTest : public testing::TestWithParam<CutCase> {};

TEST_P(ForwardSizeLimitTest, ALongerMessageArrivesOnceCutAtACharacterBoundary) {
  const CutCase& c = GetParam();
  LoopbackReceiver receiver(c.transport);
  wstest::ReportLog log;
  Forwarder forwarder("127.0.0.1", receiver.port(), settingsFor(c.transport), log.path());
  ASSERT_EQ(forwarder.start(), 0);
  forwarder.accept(record("before"));
  forwarder.accept(record(c.message));
  forwarder.accept(record(c.message));
  forwarder.accept(record("after"));
  ASSERT_TRUE(receiver.waitForCount(4, kArrival));
  forwarder.stop();
  const std::vector<std::string> got = receiver.messages();
  ASSERT_THAT(got, SizeIs(4));
  EXPECT_EQ(got[0], "before");
  EXPECT_EQ(got[1], c.message.substr(0, c.arrives));
  EXPECT_EQ(got[2], c.message.substr(0, c.arrives));
  EXPECT_EQ(got[3], "after");
  const bool cut = c.arrives < c.message.size();
  EXPECT_EQ(forwarder.counters().truncated, cut ? 2u : 0u);
  EXPECT_EQ(forwarder.counters().forwarded, 4u);
  EXPECT_THAT(log.containing("forwarded cut to " + std::to_string(c.arrives)), SizeIs(cut ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, ForwardSizeLimitTest, testing::ValuesIn(kCutCases),
                         [](const testing::TestParamInfo<CutCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(ForwardUdpTest, AMessageTooLongForADatagramIsCountedAndReportedOncePerEpisode) {
  LoopbackReceiver receiver(ForwardTransport::Udp);
  wstest::ReportLog log;
  Forwarder forwarder("127.0.0.1", receiver.port(), udpWithoutSizeLimit(), log.path());
  ASSERT_EQ(forwarder.start(), 0);
  const std::string fits(65507, 'f');
  forwarder.accept(record("before"));
  forwarder.accept(record(std::string(65508, 'x')));
  forwarder.accept(record(std::string(100000, 'y')));
  forwarder.accept(record(fits));
  forwarder.accept(record(std::string(70000, 'z')));
  forwarder.accept(record("after"));
  ASSERT_TRUE(receiver.waitForCount(3, kArrival));
  forwarder.stop();
  const std::vector<std::string> got = receiver.messages();
  ASSERT_THAT(got, SizeIs(3));
  EXPECT_EQ(got[0], "before");
  EXPECT_EQ(got[1], fits);
  EXPECT_EQ(got[2], "after");
  EXPECT_EQ(forwarder.counters().droppedTooLong, 3u);
  // Two episodes: the one sent whole in between ends the first.
  EXPECT_THAT(log.containing("longer than one UDP datagram"), SizeIs(2));
}

// Queued before start, so the sender finds them all at once and sends them
// in runs of many datagrams: messages too long for a datagram at the edges of
// runs are dropped and counted, everything else arrives once, in order.
TEST(ForwardUdpTest, BatchedSendsKeepOrderAndCountEachTooLongMessage) {
  LoopbackReceiver receiver(ForwardTransport::Udp);
  wstest::ReportLog log;
  Forwarder forwarder("127.0.0.1", receiver.port(), udpWithoutSizeLimit(), log.path());
  const std::vector<std::string> messages = numbered("run", 1000);
  const std::string tooLong(65508, 'x');
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i == 0 || i == 127 || i == 128 || i == 500) forwarder.accept(record(tooLong));
    forwarder.accept(record(messages[i]));
    expected.push_back(messages[i]);
  }
  ASSERT_EQ(forwarder.start(), 0);
  ASSERT_TRUE(receiver.waitForCount(expected.size(), kArrival));
  forwarder.stop();
  EXPECT_THAT(receiver.messages(), ElementsAreArray(expected));
  const wsengine::ForwardCounters counters = forwarder.counters();
  EXPECT_EQ(counters.accepted, 1004u);
  EXPECT_EQ(counters.forwarded, 1000u);
  EXPECT_EQ(counters.droppedTooLong, 4u);
  EXPECT_EQ(counters.queued, 0u);
  EXPECT_EQ(counters.droppedSendError, 0u);
}

// Many records, given in bursts of 100 (each once the one before has
// arrived, so that the receiver keeps up), go out in runs over one connected
// socket: every one arrives once, in order, and is counted as forwarded.
TEST(ForwardUdpTest, ManyRecordsInBurstsArriveEveryOneInOrder) {
  LoopbackReceiver receiver(ForwardTransport::Udp);
  wstest::ReportLog log;
  Forwarder forwarder("127.0.0.1", receiver.port(), ForwardSettings{}, log.path());
  ASSERT_EQ(forwarder.start(), 0);
  const std::vector<std::string> messages = numbered("burst", 20000);
  for (std::size_t at = 0; at < messages.size(); at += 100) {
    for (std::size_t i = at; i < at + 100; ++i) forwarder.accept(record(messages[i]));
    ASSERT_TRUE(receiver.waitForCount(at + 100, kArrival)) << "burst at " << at;
  }
  forwarder.stop();
  EXPECT_THAT(receiver.messages(), ElementsAreArray(messages));
  const ForwardCounters counters = forwarder.counters();
  EXPECT_EQ(counters.forwarded, messages.size());
  EXPECT_EQ(counters.droppedSendError, 0u);
  EXPECT_EQ(accountedFor(counters), counters.accepted);
}

// A socket bound to the collector's port but connected to itself takes
// nothing from the forwarder: the system answers each datagram with a port
// unreachable. As with any UDP collector that is down, the datagrams are sent
// and lost on the way; no send fails, none is counted as a send error, and
// nothing is reported as failing.
TEST(ForwardUdpTest, ACollectorPortThatRefusesFailsNoSend) {
  wsengine::net::SocketLibrary library;
  const wsengine::net::SocketHandle refusing = wsengine::net::openSocket(AF_INET, SOCK_DGRAM);
  ASSERT_NE(refusing, wsengine::net::kInvalidSocket);
  wsengine::net::Address address;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::memcpy(&address.storage, &in, sizeof in);
  address.length = sizeof in;
  ASSERT_EQ(::bind(refusing, address.raw(), address.length), 0);
  ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&address.storage), &address.length),
            0);
  ASSERT_TRUE(wsengine::net::connectDatagrams(refusing, address));
  const int port = ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
  {
    wstest::ReportLog log;
    Forwarder forwarder("127.0.0.1", port, ForwardSettings{}, log.path());
    ASSERT_EQ(forwarder.start(), 0);
    for (const std::string& message : numbered("refused", 2000)) {
      forwarder.accept(record(message));
    }
    ASSERT_TRUE(eventually([&] { return forwarder.counters().queued == 0; }));
    forwarder.stop();
    const ForwardCounters counters = forwarder.counters();
    EXPECT_EQ(counters.forwarded, 2000u);
    EXPECT_EQ(counters.droppedSendError, 0u);
    EXPECT_THAT(log.containing("failed"), testing::IsEmpty());
  }
  wsengine::net::closeSocket(refusing);
}

TEST(ForwardTcpTest, QueuesWhileTheCollectorIsDownAndSendsAllInOrderOnceItIsUp) {
  LoopbackReceiver receiver(LoopbackReceiver::Down{});
  const int port = receiver.port();
  // The address literal goes through a resolver that counts: after each
  // failed connect the forwarder resolves again.
  wstest::TableResolver names;
  wstest::ReportLog log;
  Forwarder forwarder("127.0.0.1", port, settingsFor(ForwardTransport::Tcp), log.path(), names);
  ASSERT_EQ(forwarder.start(), 0);
  const std::vector<std::string> messages = numbered("queued", 2000);
  feed(forwarder, messages);
  // At start, and after each of two failed connects.
  ASSERT_TRUE(eventually([&] { return names.calls() >= 3; })) << names.calls();
  receiver.listen();
  ASSERT_TRUE(receiver.waitForCount(messages.size(), kArrival));
  forwarder.stop();
  EXPECT_THAT(receiver.messages(), ElementsAreArray(messages));
  EXPECT_THAT(log.containing("cannot connect"), SizeIs(1));
  EXPECT_THAT(log.containing("connected to 127.0.0.1:" + std::to_string(port) + " again"),
              SizeIs(1));
}

TEST(ForwardTcpTest, ReconnectsWhenTheCollectorRestartsAndLosesNothingQueuedMeanwhile) {
  auto receiver = std::make_unique<LoopbackReceiver>(ForwardTransport::Tcp);
  const int port = receiver->port();
  wstest::ReportLog log;
  Forwarder forwarder("127.0.0.1", port, settingsFor(ForwardTransport::Tcp), log.path());
  ASSERT_EQ(forwarder.start(), 0);
  const std::vector<std::string> first = numbered("first", 100);
  feed(forwarder, first);
  ASSERT_TRUE(receiver->waitForCount(first.size(), kArrival));
  EXPECT_THAT(receiver->messages(), ElementsAreArray(first));
  receiver.reset();  // the collector goes away and closes the connection
  const std::vector<std::string> second = numbered("second", 100);
  feed(forwarder, second);
  // The forwarder finds the collector gone while it holds the second group.
  ASSERT_TRUE(eventually([&] { return !log.containing("reconnecting").empty(); }))
      << testing::PrintToString(log.lines());
  receiver = std::make_unique<LoopbackReceiver>(ForwardTransport::Tcp, "127.0.0.1", port);
  ASSERT_TRUE(receiver->waitForCount(second.size(), kArrival));
  forwarder.stop();
  EXPECT_THAT(receiver->messages(), ElementsAreArray(second));
  EXPECT_EQ(forwarder.counters().forwarded, first.size() + second.size());
}

TEST(ForwardTcpTest, StopEndsWithinTheDrainTimeAndCountsWhatItCouldNotSend) {
  const LoopbackReceiver down(LoopbackReceiver::Down{});
  const int port = down.port();
  ForwardSettings settings = settingsFor(ForwardTransport::Tcp);
  settings.drainTime = milliseconds(300);
  wstest::ReportLog log;
  Forwarder forwarder("127.0.0.1", port, settings, log.path());
  ASSERT_EQ(forwarder.start(), 0);
  feed(forwarder, numbered("lost", 1000));
  // With nobody listening the sender retries for ever: stop() returns only
  // because the drain time ends.
  forwarder.stop();
  const ForwardCounters counters = forwarder.counters();
  EXPECT_EQ(counters.droppedAtStop, 1000u);
  EXPECT_EQ(counters.queued, 0u);
  EXPECT_THAT(log.containing("stopped with 1000 records not sent"), SizeIs(1));
  forwarder.accept(record("after stop"));
  EXPECT_EQ(forwarder.counters().droppedAtStop, 1001u);
  forwarder.stop();  // idempotent
}

TEST(ForwardTcpTest, AFullQueueDropsTheOldestAndReportsTheCountOnRecovery) {
  LoopbackReceiver receiver(LoopbackReceiver::Down{});
  const int port = receiver.port();
  ForwardSettings settings = settingsFor(ForwardTransport::Tcp);
  settings.queueRecords = 300;
  wstest::ReportLog log;
  Forwarder forwarder("127.0.0.1", port, settings, log.path());
  ASSERT_EQ(forwarder.start(), 0);
  const std::vector<std::string> messages = numbered("bounded", 1000);
  feed(forwarder, messages);
  receiver.listen();
  ASSERT_TRUE(receiver.waitForCount(300, kArrival));
  forwarder.stop();
  EXPECT_THAT(receiver.messages(),
              ElementsAreArray(std::vector<std::string>(messages.end() - 300, messages.end())));
  EXPECT_EQ(forwarder.counters().droppedQueueFull, 700u);
  EXPECT_THAT(log.containing("700 oldest records were dropped"), SizeIs(1));
}

TEST(ForwarderTest, RecordsGivenBeforeStartAreSentAfterIt) {
  LoopbackReceiver receiver(ForwardTransport::Udp);
  wstest::ReportLog log;
  Forwarder forwarder("127.0.0.1", receiver.port(), ForwardSettings{}, log.path());
  forwarder.accept(record("early"));
  ASSERT_EQ(forwarder.start(), 0);
  forwarder.accept(record("late"));
  ASSERT_TRUE(receiver.waitForCount(2, kArrival));
  forwarder.stop();
  EXPECT_THAT(receiver.messages(), ElementsAreArray({"early", "late"}));
  EXPECT_EQ(forwarder.target(), "127.0.0.1:" + std::to_string(receiver.port()) + " over udp");
}

TEST(ForwarderTest, ConcurrentSendersAllArrive) {
  LoopbackReceiver receiver(ForwardTransport::Tcp);
  wstest::ReportLog log;
  Forwarder forwarder("127.0.0.1", receiver.port(), settingsFor(ForwardTransport::Tcp), log.path());
  ASSERT_EQ(forwarder.start(), 0);
  std::vector<std::thread> senders;
  senders.reserve(4);
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back(
        [&forwarder, t] { feed(forwarder, numbered("t" + std::to_string(t), 500)); });
  }
  for (std::thread& sender : senders) sender.join();
  ASSERT_TRUE(receiver.waitForCount(2000, kArrival));
  forwarder.stop();
  const std::vector<std::string> got = receiver.messages();
  for (int t = 0; t < 4; ++t) {
    std::vector<std::string> mine;
    for (const std::string& message : got) {
      if (message.find(" t" + std::to_string(t) + " ") != std::string::npos)
        mine.push_back(message);
    }
    EXPECT_THAT(mine, ElementsAreArray(numbered("t" + std::to_string(t), 500)));
  }
}

}  // namespace
