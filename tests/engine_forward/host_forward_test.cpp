// The host program live, forwarding over TCP (--forward tcp) or RELP
// (--forward relp, to rsyslogd with imrelp) to the collector its settings
// name: logger sends to the engine, the collector receives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>

#include "host_program/host_process.h"
#include "support/child_process.h"
#include "support/loopback_receiver.h"
#include "support/rsyslog_collector.h"

namespace {

using testing::HasSubstr;
using testing::IsEmpty;

int listeningPort(const std::string& transcript) {
  static const std::regex pattern("engine listening on udp://127\\.0\\.0\\.1:([0-9]+)");
  std::smatch match;
  if (!std::regex_search(transcript, match, pattern)) return 0;
  return std::stoi(match[1]);
}

bool holds(const wstest::LoopbackReceiver& collector, const std::string& text) {
  for (const std::string& message : collector.messages()) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(HostProgramForward, ForwardsOverTcpToTheCollectorOfTheSettings) {
  const std::string logger = wstest::findProgram("logger");
  if (logger.empty()) GTEST_SKIP() << "util-linux logger is not installed";
  wstest::LoopbackReceiver collector(wsengine::ForwardTransport::Tcp);
  const wstest::TempDirectory temp;
  const std::string& dir = temp.path();
  const std::string settings = dir + "/settings.conf";
  wstest::writeText(
      settings, "ml_logging = 1\nhostname = 127.0.0.1\nport = " + std::to_string(collector.port()) +
                    "\ndirectory = " + dir + "/logs\n");
  wstest::HostProcess host(
      {"--settings", settings, "--listen", "udp://127.0.0.1:0", "--forward", "tcp"});
  ASSERT_TRUE(wstest::eventually([&] { return listeningPort(host.out()) != 0; })) << host.out();
  const std::string port = std::to_string(listeningPort(host.out()));

  ASSERT_EQ(wstest::runToEnd({logger, "-n", "127.0.0.1", "-P", port, "-d", "via the host"}), 0);
  ASSERT_TRUE(wstest::eventually([&] { return holds(collector, "via the host"); }))
      << host.out() << host.err();
  EXPECT_TRUE(holds(collector,
                    "forwarding to 127.0.0.1:" + std::to_string(collector.port()) + " over tcp"));
  EXPECT_GE(collector.connections(), 1u);

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
  EXPECT_THAT(host.err(), IsEmpty());
  ASSERT_TRUE(wstest::eventually([&] { return holds(collector, "engine stopped"); }));
  EXPECT_FALSE(collector.sawBadFrame());
  EXPECT_THAT(host.out(), HasSubstr("forwarding to 127.0.0.1:"));
}

bool rsyslogHolds(const wstest::RsyslogCollector& collector, const std::string& text) {
  for (const wstest::CollectedMessage& message : collector.messages()) {
    if (message.msg.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(HostProgramForward, ForwardsOverRelpToRsyslogAndCountsTheAcknowledged) {
  const std::string logger = wstest::findProgram("logger");
  if (logger.empty()) GTEST_SKIP() << "util-linux logger is not installed";
  if (!wstest::RsyslogCollector::installed() || !wstest::RsyslogCollector::relpInstalled()) {
    GTEST_SKIP() << "rsyslogd with imrelp is not installed (Debian packages rsyslog and "
                    "rsyslog-relp); .ci/run installs them";
  }
  const wstest::TempDirectory temp;
  const std::string& dir = temp.path();
  wstest::RsyslogCollector collector(dir + "/collector", wsengine::ForwardTransport::Relp);
  ASSERT_TRUE(collector.startOnFreePort()) << collector.why();
  const std::string settings = dir + "/settings.conf";
  wstest::writeText(
      settings, "ml_logging = 1\nhostname = 127.0.0.1\nport = " + std::to_string(collector.port()) +
                    "\ndirectory = " + dir + "/logs\n");
  wstest::HostProcess host(
      {"--settings", settings, "--listen", "udp://127.0.0.1:0", "--forward", "relp"});
  ASSERT_TRUE(wstest::eventually([&] { return listeningPort(host.out()) != 0; })) << host.out();
  const std::string port = std::to_string(listeningPort(host.out()));

  ASSERT_EQ(wstest::runToEnd({logger, "-n", "127.0.0.1", "-P", port, "-d", "via the host"}), 0);
  ASSERT_TRUE(wstest::eventually([&] { return rsyslogHolds(collector, "via the host"); }))
      << host.out() << host.err();
  EXPECT_TRUE(rsyslogHolds(
      collector, "forwarding to 127.0.0.1:" + std::to_string(collector.port()) + " over relp"));

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
  EXPECT_THAT(host.err(), IsEmpty());
  // The stop record, itself forwarded, counts what the collector acknowledged.
  ASSERT_TRUE(wstest::eventually([&] { return rsyslogHolds(collector, "engine stopped"); }));
  EXPECT_TRUE(rsyslogHolds(collector, ", acknowledged ")) << host.out();
}

}  // namespace
