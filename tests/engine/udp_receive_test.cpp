// UDP receive through a real Engine on an ephemeral loopback port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engine_fixture.h"

namespace wstest {
namespace {

using ::testing::ElementsAreArray;

class UdpReceive : public EngineFixture {};

TEST_F(UdpReceive, EveryDatagramSentBeforeStopIsARecordInOrder) {
  ASSERT_EQ(engine_.start(), 0);
  UdpClient client(port("udp"));
  // Small enough for any receive buffer, and for wine's pace.
  constexpr int kCount = 2000;
  std::vector<std::string> sent;
  for (int i = 0; i < kCount; ++i) {
    sent.push_back("<13>1 - host app - - - message " + std::to_string(i));
    ASSERT_TRUE(client.send(sent.back()));
  }
  engine_.stop();
  EXPECT_THAT(sink_.messages(), ElementsAreArray(sent));
  EXPECT_EQ(engine_.exitCode(), 0);
  EXPECT_EQ(engine_.counters().udpReceived, static_cast<std::uint64_t>(kCount));
}

TEST_F(UdpReceive, RecordCarriesSenderAndReceiveTime) {
  ASSERT_EQ(engine_.start(), 0);
  const auto before = std::chrono::system_clock::now();
  UdpClient client(port("udp"));
  ASSERT_TRUE(client.send("hello"));
  ASSERT_TRUE(eventually([&] { return sink_.size() == 1; }));
  const wsengine::Record record = sink_.records().front();
  EXPECT_EQ(record.sender.rfind("127.0.0.1:", 0), 0u) << record.sender;
  EXPECT_GE(record.received, before);
  EXPECT_LE(record.received, std::chrono::system_clock::now());
  EXPECT_FALSE(record.own);
}

struct TerminatorCase {
  const char* name;
  std::string datagram;
  std::string message;
};

// Printed by its name in test output.
void PrintTo(const TerminatorCase& c, std::ostream* os) { *os << c.name; }

const TerminatorCase kTerminators[] = {
    {"Lf", "a\n", "a"},
    {"CrLf", "a\r\n", "a"},
    {"Nul", std::string("a\0", 2), "a"},
    {"OnlyOneLf", "a\n\n", "a\n"},
    {"InnerLfKept", "a\nb", "a\nb"},
    {"LoneCrKept", "a\r", "a\r"},
    {"Empty", "", ""},
    {"Largest", std::string(65507, 'x'), std::string(65507, 'x')},
};

class UdpTerminator : public EngineFixture, public ::testing::WithParamInterface<TerminatorCase> {};

TEST_P(UdpTerminator, OneTrailingTerminatorIsDropped) {
  ASSERT_EQ(engine_.start(), 0);
  UdpClient client(port("udp"));
  ASSERT_TRUE(client.send(GetParam().datagram));
  engine_.stop();
  EXPECT_THAT(sink_.messages(), ElementsAreArray({GetParam().message}));
}

INSTANTIATE_TEST_SUITE_P(Datagrams, UdpTerminator, ::testing::ValuesIn(kTerminators),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(UdpReceive, ReportsTheReceiveBufferGranted) {
  configure("udp://127.0.0.1:0",
            [](wsengine::EngineConfig& config) { config.receiveBuffer = 1 << 20; });
  ASSERT_EQ(engine_.start(), 0);
  EXPECT_TRUE(reported("(receive buffer ")) << ::testing::PrintToString(reports());
  EXPECT_TRUE(reported("asked 1048576)"));
}

}  // namespace
}  // namespace wstest
