// Traffic across a stop and the next start: the bound sockets are kept for a
// grace time, so what arrives in the gap is received by the next run; a
// forwarder whose host lookup never ends holds up neither the stop nor
// receiving and writing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "receive/listen_socket.h"
#include "support/engine_fixture.h"
#include "support/table_resolver.h"
#include "support/temp_directory.h"

namespace wstest {
namespace {

using ::testing::ElementsAreArray;

class Restart : public EngineFixture {};

// The options of the runs: the file writer's close and open are part of the
// gap, and so is the forwarder's stop.
struct RestartCase {
  const char* name;
  std::vector<std::string> options;  // "DIR" stands for a fresh directory
};

// The forwarding host of the rows that forward: its lookups never end.
constexpr const char* kSilentName = "collector.test";

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

const RestartCase kRestartCases[] = {
    {"NoFiles", {}},
    {"Files", {"-dir", "DIR"}},
    {"FilesAndOwnRecords", {"-ml", "-dir", "DIR"}},
    {"ForwardingToAHostWhoseLookupNeverEnds", {"-ml", "-dir", "DIR", "-fwdhost", kSilentName}},
};

class RestartWith : public Restart, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartWith, DatagramsAndConnectionsInTheGapReachTheNextRun) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  std::vector<std::string> options = GetParam().options;
  for (std::string& option : options) {
    if (option == "DIR") option = dir;
  }
  // Lives as long as the process: the engine's runs may outlive the test's body.
  static TableResolver* const names = new TableResolver;
  names->hold(kSilentName);
  configure(kLoopbackBoth, [](wsengine::EngineConfig& config) {
    config.resolver = names;
    config.forward.drainTime = std::chrono::milliseconds(200);
  });
  engine_.setParameters(options);
  ASSERT_EQ(engine_.start(), 0);
  const std::uint16_t udp = port("udp");
  const std::uint16_t tcp = port("tcp");
  UdpClient client(udp);
  std::vector<std::string> sent;
  for (int i = 0; i < 100; ++i) {
    sent.push_back("before " + std::to_string(i));
    ASSERT_TRUE(client.send(sent.back()));
  }
  const auto stopped = std::chrono::steady_clock::now();
  engine_.stop();
  for (int i = 0; i < 100; ++i) {
    sent.push_back("gap " + std::to_string(i));
    ASSERT_TRUE(client.send(sent.back()));
  }
  TcpClient gapConnection(tcp);
  ASSERT_TRUE(gapConnection.connected()) << "the listening socket was closed at stop";
  ASSERT_TRUE(gapConnection.send("tcp in the gap\n"));
  ASSERT_EQ(engine_.start(), 0);
  const auto gap = std::chrono::steady_clock::now() - stopped;
  EXPECT_EQ(port("udp"), udp) << "the next run binds the same port";
  for (int i = 0; i < 100; ++i) {
    sent.push_back("after " + std::to_string(i));
    ASSERT_TRUE(client.send(sent.back()));
  }
  auto received = [&] {
    const auto records = sink_.records();
    return static_cast<std::size_t>(std::count_if(
        records.begin(), records.end(), [](const wsengine::Record& r) { return !r.own; }));
  };
  ASSERT_TRUE(eventually([&] { return received() == sent.size() + 1; })) << received();
  engine_.stop();
  std::vector<std::string> udpMessages;
  for (const wsengine::Record& r : sink_.records()) {
    if (!r.own && r.message != "tcp in the gap") udpMessages.push_back(r.message);
  }
  EXPECT_THAT(udpMessages, ElementsAreArray(sent));
  std::printf(
      "restart gap %s (stop called to start returned, with traffic): %lld us\n", GetParam().name,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(gap).count()));
}

INSTANTIATE_TEST_SUITE_P(Runs, RestartWith, ::testing::ValuesIn(kRestartCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Restart, WithoutANextStartTheSocketsAreClosedAfterTheGrace) {
  configure("udp://127.0.0.1:0", [](wsengine::EngineConfig& config) {
    config.restartGrace = std::chrono::milliseconds(200);
  });
  ASSERT_EQ(engine_.start(), 0);
  wsengine::ListenAddress address;
  address.host = "127.0.0.1";
  address.port = port("udp");
  engine_.stop();
  EXPECT_FALSE(wsengine::ListenSocket::open(address, 65536).socket)
      << "the port was free during the grace time";
  const bool freed =
      eventually([&] { return wsengine::ListenSocket::open(address, 65536).socket != nullptr; },
                 std::chrono::seconds(5));
  EXPECT_TRUE(freed) << "the kept socket was never closed";
}

TEST_F(Restart, GraceZeroClosesAtStop) {
  configure("udp://127.0.0.1:0", [](wsengine::EngineConfig& config) {
    config.restartGrace = std::chrono::milliseconds(0);
  });
  ASSERT_EQ(engine_.start(), 0);
  wsengine::ListenAddress address;
  address.host = "127.0.0.1";
  address.port = port("udp");
  engine_.stop();
  EXPECT_TRUE(wsengine::ListenSocket::open(address, 65536).socket);
}

}  // namespace
}  // namespace wstest
