// TCP receive ("server mode") through a real Engine on an ephemeral port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <thread>

#if defined(_WIN32)
#include <winsock2.h>
#endif

#include "support/engine_fixture.h"

namespace wstest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

class TcpReceive : public EngineFixture {
 protected:
  void SetUp() override {
    configure(kLoopbackBoth, [](wsengine::EngineConfig& config) {
      config.frameTimeout = std::chrono::milliseconds(300);
    });
    ASSERT_EQ(engine_.start(), 0);
  }
  // The messages of one sender, in the order they arrived.
  std::vector<std::string> messagesWith(const std::string& prefix) const {
    std::vector<std::string> result;
    for (const std::string& m : sink_.messages()) {
      if (m.rfind(prefix, 0) == 0) result.push_back(m);
    }
    return result;
  }
};

TEST_F(TcpReceive, LfAndOctetCountedFramesOnOneConnectionArriveInOrder) {
  TcpClient client(port("tcp"));
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("<13>one\n" + octetFrame("<13>two\nwith LF") + "<13>three\r\n" +
                          octetFrame("<13>four")));
  client.close();
  ASSERT_TRUE(eventually([&] { return sink_.size() == 4; }));
  EXPECT_THAT(sink_.messages(),
              ElementsAreArray({"<13>one", "<13>two\nwith LF", "<13>three", "<13>four"}));
}

struct BadFrameCase {
  const char* name;
  std::string bytes;  // sent after one good frame; the connection then stays open
};

// Printed by its name in test output.
void PrintTo(const BadFrameCase& c, std::ostream* os) { *os << c.name; }

const BadFrameCase kBadFrames[] = {
    {"CountNotANumber", "12x4 hello"},
    {"CountAboveMaximum", "70000 " + std::string(100, 'x')},
    {"PartialCountedFrameThenSilence", "50 only part"},
    {"PartialLineThenSilence", "<13>no end of line"},
};

class TcpBadFrame : public TcpReceive, public ::testing::WithParamInterface<BadFrameCase> {};

// The bad connection is closed with a report, while good connections opened
// before and after it deliver every message.
TEST_P(TcpBadFrame, ClosesOnlyThatConnectionWithAReport) {
  TcpClient before(port("tcp"));
  TcpClient bad(port("tcp"));
  ASSERT_TRUE(before.connected() && bad.connected());
  ASSERT_TRUE(before.send("before-1\n"));
  ASSERT_TRUE(bad.send("bad-1\n" + GetParam().bytes));
  EXPECT_TRUE(bad.closedByPeer(5000)) << "the engine left the bad connection open";
  TcpClient after(port("tcp"));
  ASSERT_TRUE(after.send("after-1\n"));
  ASSERT_TRUE(before.send("before-2\n"));
  ASSERT_TRUE(eventually([&] { return sink_.size() == 4; }));
  EXPECT_THAT(messagesWith("before-"), ElementsAreArray({"before-1", "before-2"}));
  EXPECT_THAT(messagesWith("bad-"), ElementsAreArray({"bad-1"}));
  EXPECT_THAT(messagesWith("after-"), ElementsAreArray({"after-1"}));
  EXPECT_TRUE(reported("connection closed")) << ::testing::PrintToString(reports());
  EXPECT_EQ(engine_.counters().badFrames, 1u);
}

INSTANTIATE_TEST_SUITE_P(Frames, TcpBadFrame, ::testing::ValuesIn(kBadFrames),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(TcpReceive, CountedFrameCutShortByCloseIsReportedAndTheRestKept) {
  TcpClient client(port("tcp"));
  ASSERT_TRUE(client.send("whole\n30 cut"));
  client.close();
  ASSERT_TRUE(eventually([&] { return reported("cut short") || reported("inside an octet"); }))
      << ::testing::PrintToString(reports());
  EXPECT_THAT(sink_.messages(), ElementsAreArray({"whole"}));
}

TEST_F(TcpReceive, TwoHundredConcurrentConnectionsEachDeliverInOrder) {
  constexpr int kConnections = 200;
  constexpr int kPerConnection = 20;
  std::vector<std::unique_ptr<TcpClient>> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.push_back(std::make_unique<TcpClient>(port("tcp")));
    ASSERT_TRUE(clients.back()->connected()) << "connection " << c;
  }
  // Interleave: every connection sends its i-th message before any its (i+1)-th.
  for (int i = 0; i < kPerConnection; ++i) {
    for (int c = 0; c < kConnections; ++c) {
      const std::string message = "c" + std::to_string(c) + " m" + std::to_string(i);
      ASSERT_TRUE(clients[c]->send(i % 2 == 0 ? message + "\n" : octetFrame(message)));
    }
  }
  ASSERT_TRUE(eventually([&] {
    return sink_.size() == std::size_t{kConnections} * kPerConnection;
  })) << sink_.size();
  for (int c = 0; c < kConnections; ++c) {
    std::vector<std::string> expected;
    expected.reserve(kPerConnection);
    for (int i = 0; i < kPerConnection; ++i) {
      expected.push_back("c" + std::to_string(c) + " m" + std::to_string(i));
    }
    ASSERT_THAT(messagesWith("c" + std::to_string(c) + " "), ElementsAreArray(expected));
  }
  EXPECT_EQ(engine_.counters().connections, static_cast<std::uint64_t>(kConnections));
}

// A client that stops mid-frame holds up neither the others nor stop.
TEST_F(TcpReceive, StuckClientDoesNotHoldUpOthersOrStop) {
  TcpClient stuck(port("tcp"));
  ASSERT_TRUE(stuck.send("40000 " + std::string(1000, 's')));
  TcpClient good(port("tcp"));
  ASSERT_TRUE(good.send("good\n"));
  ASSERT_TRUE(eventually([&] { return sink_.size() == 1; }));
  const auto started = std::chrono::steady_clock::now();
  engine_.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_THAT(sink_.messages(), ElementsAreArray({"good"}));
}

// What a connection sent before stop is a record once stop has returned,
// even when the connection was still waiting to be accepted.
TEST_F(TcpReceive, StopTakesWhatConnectionsAlreadySent) {
  TcpClient client(port("tcp"));
  std::vector<std::string> sent;
  for (int i = 0; i < 500; ++i) {
    sent.push_back("line " + std::to_string(i));
    ASSERT_TRUE(client.send(sent.back() + "\n"));
  }
  engine_.stop();
  EXPECT_THAT(sink_.messages(), ElementsAreArray(sent));
}

struct AcceptErrorCase {
  const char* name;
  int code;  // the socket error the accept fails with
};

void PrintTo(const AcceptErrorCase& c, std::ostream* os) { *os << c.name; }

// The errors of a connection being accepted, which accepting passes over,
// and a shortage of descriptors, which the accept thread's reserve gets past.
const AcceptErrorCase kAcceptErrors[] = {
#if defined(_WIN32)
    {"NetworkUnreachable", WSAENETUNREACH},
    {"HostUnreachable", WSAEHOSTUNREACH},
    {"NetworkDown", WSAENETDOWN},
    {"ProtocolOptionUnavailable", WSAENOPROTOOPT},
    {"HostDown", WSAEHOSTDOWN},
    {"NotSupported", WSAEOPNOTSUPP},
    {"TimedOut", WSAETIMEDOUT},
    {"ConnectionAborted", WSAECONNABORTED},
    {"OutOfDescriptors", WSAEMFILE},
#else
    {"NetworkUnreachable", ENETUNREACH},
    {"HostUnreachable", EHOSTUNREACH},
    {"NetworkDown", ENETDOWN},
    {"NotPermitted", EPERM},
    {"ProtocolOptionUnavailable", ENOPROTOOPT},
    {"HostDown", EHOSTDOWN},
#if defined(ENONET)
    {"NotOnTheNetwork", ENONET},
#endif
    {"NotSupported", EOPNOTSUPP},
    {"TimedOut", ETIMEDOUT},
    {"ProtocolError", EPROTO},
    {"ConnectionAborted", ECONNABORTED},
    {"OutOfDescriptors", EMFILE},
    {"SystemOutOfDescriptors", ENFILE},
#endif
};

class TcpAcceptError : public TcpReceive, public ::testing::WithParamInterface<AcceptErrorCase> {};

// One failing accept ends nothing: the client it was taking and a later one
// are both read, and the run ends clean.
TEST_P(TcpAcceptError, AcceptingGoesOnAndLaterClientsAreRead) {
  env_.failAccepts(GetParam().code, 1);
  TcpClient first(port("tcp"));
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(first.send("first\n"));
  ASSERT_TRUE(eventually([&] { return env_.acceptFailuresLeft() == 0; }));
  TcpClient later(port("tcp"));
  ASSERT_TRUE(later.connected());
  ASSERT_TRUE(later.send("later\n"));
  EXPECT_TRUE(eventually([&] { return sink_.size() == 2; })) << ::testing::PrintToString(reports());
  EXPECT_THAT(sink_.messages(), UnorderedElementsAre("first", "later"));
  EXPECT_FALSE(reported("receiving there stopped")) << ::testing::PrintToString(reports());
  engine_.stop();
  EXPECT_EQ(engine_.exitCode(), 0);
}

// An error of the listening socket itself ends the accept thread, reported
// at once, and the run's exit code says so at stop.
TEST_F(TcpReceive, AListenerErrorEndsAcceptingWithAReportAndCode4) {
#if defined(_WIN32)
  env_.failAccepts(WSAEINVAL, 1);
#else
  env_.failAccepts(EINVAL, 1);
#endif
  TcpClient client(port("tcp"));
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(eventually([&] { return reported("receiving there stopped"); }));
  EXPECT_TRUE(reported("TCP accept thread ended: accept failed on tcp://127.0.0.1:"))
      << ::testing::PrintToString(reports());
  engine_.stop();
  EXPECT_EQ(engine_.exitCode(), 4);
}

INSTANTIATE_TEST_SUITE_P(Errors, TcpAcceptError, ::testing::ValuesIn(kAcceptErrors),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace wstest
