// The shipped engine library, loaded as the host loads it, forwarding what it
// receives to a receiver of the test's own; runs on Windows (under wine) too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/engine_library.h"
#include "support/loopback_receiver.h"
#include "support/temp_directory.h"
#include "support/test_clients.h"
#include "support/transport_name.h"

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;
using wsengine::ForwardTransport;

class EngineLibraryForwardTest : public testing::TestWithParam<ForwardTransport> {
 protected:
  void SetUp() override {
    wstest::startTestNetwork();
    wstest::setEnvironment("WIRESCRIBE_LISTEN", "udp://127.0.0.1:0");
    wstest::setEnvironment("WIRESCRIBE_FORWARD_TRANSPORT", wsengine::transportName(GetParam()));
  }
  wstest::TempDirectory dir_;
};

TEST_P(EngineLibraryForwardTest, ForwardsEveryDatagramOnceAsReceivedAndItsOwnRecords) {
  wstest::LoopbackReceiver collector(GetParam());
  wstest::EngineLibrary engine(dir_.path());
  engine.setParameters(
      {"-ml", "-fwdport", std::to_string(collector.port()), "-fwdhost", "127.0.0.1"});
  ASSERT_EQ(engine.start(), 0) << engine.reports();
  const std::uint16_t port = engine.listeningPort("udp");
  ASSERT_NE(port, 0) << engine.reports();

  std::vector<std::string> sent;
  {
    wstest::UdpClient client(port);
    for (int i = 0; i < 200; ++i) {
      sent.push_back("<14>1 2026-12-22T18:00:00Z host-a app-b - - - datagram " + std::to_string(i));
      ASSERT_TRUE(client.send(sent.back() + "\n"));  // the trailing LF is not forwarded
    }
  }
  // The start record and the forward record come first.
  ASSERT_TRUE(collector.waitForCount(sent.size() + 2, std::chrono::seconds(20)))
      << collector.count() << "; " << engine.reports();
  engine.stop();
  EXPECT_EQ(engine.exitCode(), 0);
  ASSERT_TRUE(collector.waitForCount(sent.size() + 3, std::chrono::seconds(20)));

  std::vector<std::string> received;
  std::vector<std::string> own;
  for (const std::string& message : collector.messages()) {
    (message.find(" wirescribe ") != std::string::npos ? own : received).push_back(message);
  }
  EXPECT_THAT(received, ElementsAreArray(sent));
  ASSERT_EQ(own.size(), 3u);
  EXPECT_THAT(own[0], HasSubstr("engine started"));
  EXPECT_THAT(own[1], HasSubstr("forwarding to 127.0.0.1:" + std::to_string(collector.port())));
  EXPECT_THAT(own[2], HasSubstr("engine stopped; received 200"));
  EXPECT_THAT(own[2], HasSubstr("; forwarded 202, unsent 0,"));
}

INSTANTIATE_TEST_SUITE_P(Transports, EngineLibraryForwardTest,
                         testing::Values(ForwardTransport::Udp, ForwardTransport::Tcp),
                         wstest::TransportName());

}  // namespace
