// The forwarder with the system's resolver against a name server that takes
// its queries and never answers, in namespaces of the test's own where that
// server on 127.0.0.1:53 is the only one there is: a stop ends in its drain
// time while the lookup hangs, and so does the stop of the next run (a
// restart), which starts its own lookup beside the first one. The socket
// seam's lookups left under way are bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "forward/forwarder.h"
#include "sockets/address_lookup.h"
#include "support/report_log.h"
#include "support/silent_name_server.h"
#include "support/transport_name.h"

namespace {

using std::chrono::milliseconds;

wsengine::Record record(std::string message) {
  wsengine::Record r;
  r.received = std::chrono::system_clock::now();
  r.sender = "127.0.0.1:40000";
  r.message = std::move(message);
  return r;
}

std::string stopWhileTheLookupHangs(wstest::SilentNameServer& server,
                                    wsengine::ForwardTransport transport) {
  wstest::ReportLog log;
  wsengine::ForwardSettings settings;
  settings.transport = transport;
  settings.drainTime = milliseconds(200);
  for (int run = 0; run < 2; ++run) {
    wsengine::Forwarder forwarder("collector.test", 514, settings, log.path());
    if (forwarder.start() != 0) return "the forwarder did not start";
    if (!server.waitForQuery(std::chrono::seconds(10))) {
      return "no query reached the name server";
    }
    for (int i = 0; i < 100; ++i) forwarder.accept(record("waiting " + std::to_string(i)));
    forwarder.stop();
    const wsengine::ForwardCounters counters = forwarder.counters();
    if (counters.droppedAtStop != 100 || counters.forwarded != 0) {
      return "run " + std::to_string(run) + ": dropped at stop " +
             std::to_string(counters.droppedAtStop) + ", forwarded " +
             std::to_string(counters.forwarded);
    }
  }
  for (const std::string& line : log.lines()) {
    if (line.find("cannot resolve") != std::string::npos) return "a lookup ended: " + line;
  }
  return {};
}

class SilentNameServerTest : public testing::TestWithParam<wsengine::ForwardTransport> {};

TEST_P(SilentNameServerTest, StopsEndInTheDrainTimeWhileTheSystemLookupHangs) {
  const wsengine::ForwardTransport transport = GetParam();
  const wstest::IsolatedResult result =
      wstest::withSilentNameServer([transport](wstest::SilentNameServer& server) {
        return stopWhileTheLookupHangs(server, transport);
      });
  if (result.code == 2) GTEST_SKIP() << result.output;
  EXPECT_EQ(result.code, 0) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Transports, SilentNameServerTest,
                         testing::Values(wsengine::ForwardTransport::Udp,
                                         wsengine::ForwardTransport::Tcp),
                         wstest::TransportName());

// Lookups dropped while they wait for the name server are kept until they
// end; once kMostUnfinished are, a new one fails at once, saying why.
std::string leaveLookupsUnderWay(wstest::SilentNameServer& server) {
  const wsengine::net::SocketLibrary library;
  wsengine::net::AddressQuery query;
  query.socketType = SOCK_DGRAM;
  for (int i = 0; i < wsengine::net::AddressLookup::kMostUnfinished; ++i) {
    wsengine::net::AddressLookup lookup("collector.test", "514", query);
    if (lookup.done()) return "lookup " + std::to_string(i) + " ended at once: " + lookup.why();
    if (!server.waitForQuery(std::chrono::seconds(10))) {
      return "lookup " + std::to_string(i) + " sent no query";
    }
  }
  wsengine::net::AddressLookup refused("collector.test", "514", query);
  if (!refused.done() || refused.resolved()) return "one lookup too many was started";
  if (refused.why().find("too many earlier lookups") == std::string::npos) {
    return "refused for another reason: " + refused.why();
  }
  // An address literal needs no name server, and no room among them.
  query.numericHost = true;
  const wsengine::net::AddressList literal("127.0.0.1", "514", query);
  if (!literal.resolved()) return "the literal did not resolve: " + literal.why();
  return {};
}

TEST(SilentNameServerLookups, LookupsLeftUnderWayAreBounded) {
  const wstest::IsolatedResult result = wstest::withSilentNameServer(leaveLookupsUnderWay);
  if (result.code == 2) GTEST_SKIP() << result.output;
  EXPECT_EQ(result.code, 0) << result.output;
}

}  // namespace
