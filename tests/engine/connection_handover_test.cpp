// TCP connections across a restart: a stop within the restart grace keeps
// each open connection with the frame it had begun, the next run serves it on
// from there, so that a client sees neither the restart nor a settings change;
// the connections of an address no longer listened on, or of a grace that
// ends without a start, are closed as a stop closes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "support/log_files.h"
#include "support/temp_directory.h"

namespace wstest {
namespace {

using ::testing::ElementsAreArray;

// Long enough that no stop and start of a test comes near its end.
constexpr std::chrono::milliseconds kLongGrace{60000};

// A short grace that a test waits out.
constexpr std::chrono::milliseconds kShortGrace{200};

std::string numbered(int number) {
  std::string digits = std::to_string(number);
  return "line " + std::string(4 - digits.size(), '0') + digits;
}

class ConnectionHandover : public EngineFixture {
 protected:
  void SetUp() override {
#if defined(SIGPIPE)
    // A connection the engine closes fails the client's send, not the test.
    std::signal(SIGPIPE, SIG_IGN);
#endif
  }

  // The records of numbered lines the sinks took so far, in order.
  std::vector<std::string> receivedLines() const {
    std::vector<std::string> lines;
    for (const wsengine::Record& record : sink_.records()) {
      if (!record.own && record.message.rfind("line ", 0) == 0) lines.push_back(record.message);
    }
    return lines;
  }
};

// How a client frames its lines (RFC 6587).
struct FramingCase {
  const char* name;
  std::string (*frame)(const std::string& message);
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

std::string lfFrame(const std::string& message) { return message + "\n"; }

const FramingCase kFramingCases[] = {
    {"LfFramed", lfFrame},
    {"OctetCounted", octetFrame},
};

class ConnectionHandoverWith : public ConnectionHandover,
                               public ::testing::WithParamInterface<FramingCase> {};

// Three restarts, each with other settings (options, connection threads,
// largest message); at each, one frame is cut: its first bytes go before the
// stop, the rest after the start, at another place of the frame each time
// (inside its first bytes, in its middle, before its last byte).
TEST_P(ConnectionHandoverWith, APersistentClientSeesNoRestartAndLosesNoLine) {
  const TempDirectory temp;
  int run = 0;
  auto configureRun = [&] {
    configure("tcp://127.0.0.1:0", [run](wsengine::EngineConfig& config) {
      config.restartGrace = kLongGrace;
      config.connectionThreads = 1 + run % 3;
      config.maxMessage = 4096 + 1024 * static_cast<std::size_t>(run);
    });
    engine_.setParameters({"-dir", temp.path(), "-keep", "-files", std::to_string(50 + run)});
  };
  configureRun();
  ASSERT_EQ(engine_.start(), 0);
  const std::uint16_t tcp = port("tcp");
  TcpClient client(tcp);
  ASSERT_TRUE(client.connected());

  std::vector<std::string> sent;
  auto sendLines = [&](int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
      sent.push_back(numbered(static_cast<int>(sent.size())));
      bytes += GetParam().frame(sent.back());
    }
    return client.send(bytes);
  };
  std::uint64_t connections = 0;
  ASSERT_TRUE(sendLines(50));
  constexpr int kRestarts = 3;
  for (int restart = 0; restart < kRestarts; ++restart) {
    sent.push_back(numbered(static_cast<int>(sent.size())));
    const std::string cut = GetParam().frame(sent.back());
    const std::size_t at = restart == 0 ? 1 : restart == 1 ? cut.size() / 2 : cut.size() - 1;
    ASSERT_TRUE(client.send(cut.substr(0, at)));
    engine_.stop();
    connections += engine_.counters().connections;
    ++run;
    configureRun();
    ASSERT_EQ(engine_.start(), 0);
    ASSERT_EQ(port("tcp"), tcp);
    ASSERT_TRUE(client.send(cut.substr(at))) << "restart " << restart;
    ASSERT_TRUE(sendLines(50)) << "restart " << restart;
  }
  ASSERT_TRUE(eventually([&] { return receivedLines().size() >= sent.size(); }))
      << receivedLines().size() << " of " << sent.size();
  EXPECT_FALSE(client.closedByPeer(50)) << "the engine closed the connection";
  engine_.stop();
  connections += engine_.counters().connections;
  EXPECT_EQ(connections, 1u) << "the client connected once";
  EXPECT_THAT(receivedLines(), ElementsAreArray(sent));
  std::vector<std::string> written;
  for (const std::string& line : logLines(temp.path())) {
    const std::string message = messageOf(line);
    if (message.rfind("line ", 0) == 0) written.push_back(message);
  }
  EXPECT_THAT(written, ElementsAreArray(sent));
  EXPECT_FALSE(reported("inside a frame")) << "a cut frame was dropped";
  EXPECT_FALSE(reported("bad frame"));
}

INSTANTIATE_TEST_SUITE_P(Framings, ConnectionHandoverWith, ::testing::ValuesIn(kFramingCases),
                         [](const auto& param) { return std::string(param.param.name); });

// What follows the stop of a run whose client has begun a frame.
struct ClosingCase {
  const char* name;
  std::chrono::milliseconds grace;
  // The listen addresses of a next run; none: no next start.
  const char* nextListen;
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

const ClosingCase kClosingCases[] = {
    {"TheNextRunNoLongerListensOnItsAddress", kLongGrace, "udp://127.0.0.1:0"},
    {"TheGraceEndsWithoutAStart", kShortGrace, nullptr},
    {"AStopWithoutGrace", std::chrono::milliseconds(0), nullptr},
};

class ConnectionHandoverCloses : public ConnectionHandover,
                                 public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(ConnectionHandoverCloses, TheConnectionAndReportsItsUnfinishedFrame) {
  const ClosingCase& c = GetParam();
  configure(kLoopbackBoth, [&c](wsengine::EngineConfig& config) { config.restartGrace = c.grace; });
  ASSERT_EQ(engine_.start(), 0);
  TcpClient client(port("tcp"));
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("line 0000\nline 0001\n"));
  ASSERT_TRUE(eventually([&] { return receivedLines().size() == 2; }));
  const std::string unfinished = "line 00";
  ASSERT_TRUE(client.send(unfinished));
  engine_.stop();
  if (c.nextListen != nullptr) {
    configure(c.nextListen,
              [&c](wsengine::EngineConfig& config) { config.restartGrace = c.grace; });
    ASSERT_EQ(engine_.start(), 0);
  }
  EXPECT_TRUE(client.closedByPeer(10000)) << "the connection stayed open";
  EXPECT_TRUE(eventually([&] {
    return reported("stop closed the connection from 127.0.0.1:") &&
           reported("inside a frame (" + std::to_string(unfinished.size()) + " bytes dropped)");
  })) << ::testing::PrintToString(reports());
  EXPECT_THAT(receivedLines(), ElementsAreArray({"line 0000", "line 0001"}));
}

INSTANTIATE_TEST_SUITE_P(After, ConnectionHandoverCloses, ::testing::ValuesIn(kClosingCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace wstest
