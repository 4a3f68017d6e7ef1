// What the host says about the real engine whatever --quiet hides: where it
// listens, what it received and kept at the end (summed over every run of the
// session), and, live, an engine that could not start. The live tests are
// POSIX only: the live mode stops on a signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "host_program/host_process.h"
#include "support/log_files.h"
#include "support/loopback_receiver.h"
#include "support/test_clients.h"

namespace wstest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

#if defined(_WIN32)
#define LIVE_SUMMARY_TEST(suite, name) TEST(suite, DISABLED_##name)
#else
#define LIVE_SUMMARY_TEST(suite, name) TEST(suite, name)
#endif

// The port of `scheme` in "engine listening on udp://127.0.0.1:P, tcp://127.0.0.1:Q".
std::uint16_t listeningPort(const std::string& out, const std::string& scheme) {
  const std::regex pattern(scheme + "://127\\.0\\.0\\.1:([0-9]+)");
  std::smatch match;
  if (out.find("engine listening on") == std::string::npos ||
      !std::regex_search(out, match, pattern))
    return 0;
  return static_cast<std::uint16_t>(std::stoi(match[1]));
}

// Records from both transports, a settings change that restarts the engine
// between them, then SIGTERM: standard output holds the listening line and
// the stop summary, nothing else, and the summary counts both runs.
LIVE_SUMMARY_TEST(QuietLiveHost, PrintsWhereItListensAndWhatBothRunsReceivedAndKept) {
  startTestNetwork();
  const TempDirectory temp;
  const std::string& dir = temp.path();
  const std::string settings = dir + "/settings.conf";
  const std::string journal = dir + "/j.jsonl";
  // No own records and no forwarding: written counts the messages alone.
  writeText(settings, "ml_logging = 0\nhostname =\nport = 0\ndirectory = " + dir + "/first\n");
  HostProcess host({"--quiet", "--settings", settings, "--journal", journal, "--listen",
                    "udp://127.0.0.1:0,tcp://127.0.0.1:0"});
  ASSERT_TRUE(eventually([&] { return listeningPort(host.out(), "tcp") != 0; }))
      << host.out() << host.err();
  const std::uint16_t udp = listeningPort(host.out(), "udp");
  const std::uint16_t tcp = listeningPort(host.out(), "tcp");
  {
    UdpClient datagrams(udp);
    for (const char* text : {"first udp 1", "first udp 2", "first udp 3"}) {
      ASSERT_TRUE(datagrams.send(text));
    }
    TcpClient stream(tcp);
    ASSERT_TRUE(stream.connected());
    ASSERT_TRUE(stream.send("first tcp 1\nfirst tcp 2\n"));
    ASSERT_TRUE(eventually([&] { return logLines(dir + "/first").size() == 5; }))
        << logLines(dir + "/first").size();
  }

  writeText(settings, "ml_logging = 0\nhostname =\nport = 0\ndirectory = " + dir + "/second\n");
  ASSERT_TRUE(eventually([&] {
    return readText(journal).find("\"-dir\",\"" + dir + "/second\"") != std::string::npos;
  }));
  {
    // The restart keeps the bound port (the sockets outlive the stop).
    UdpClient datagrams(udp);
    ASSERT_TRUE(datagrams.send("second udp 1"));
    ASSERT_TRUE(eventually([&] { return logLines(dir + "/second").size() == 1; }));
  }

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0) << host.err();
  EXPECT_THAT(host.err(), IsEmpty());
  EXPECT_THAT(linesOf(host.out()),
              ElementsAre("[host] engine listening on udp://127.0.0.1:" + std::to_string(udp) +
                              ", tcp://127.0.0.1:" + std::to_string(tcp) + "; files go to " + dir +
                              "/first",
                          "[host] engine stopped: received 6 (udp 4, tcp 2), written 6, "
                          "dropped 0, forwarded 0, not forwarded 0"));
}

// Without --quiet the same two lines stand among the transcript's.
LIVE_SUMMARY_TEST(LiveHost, PrintsTheStopSummaryInTheTranscriptToo) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  writeText(dir + "/settings.conf",
            "ml_logging = 0\nhostname =\nport = 0\ndirectory = " + dir + "\n");
  HostProcess host({"--settings", dir + "/settings.conf", "--listen", "udp://127.0.0.1:0"});
  ASSERT_TRUE(eventually([&] { return listeningPort(host.out(), "udp") != 0; })) << host.out();
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0) << host.err();
  const std::vector<std::string> out = linesOf(host.out());
  ASSERT_FALSE(out.empty());
  EXPECT_GT(out.size(), 2u) << "the transcript is there";
  EXPECT_EQ(out.back(),
            "[host] engine stopped: received 0 (udp 0, tcp 0), written 0, dropped 0, forwarded 0, "
            "not forwarded 0");
}

// An address another socket holds: the engine's start fails, and the host
// says so on standard error in one line of its own, beside the engine's
// error, --quiet or not; it runs on and stops cleanly.
LIVE_SUMMARY_TEST(LiveHost, SaysOnStandardErrorThatTheEngineDidNotStart) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  const LoopbackReceiver holder(wsengine::ForwardTransport::Udp);
  writeText(dir + "/settings.conf",
            "ml_logging = 0\nhostname =\nport = 0\ndirectory = " + dir + "\n");
  HostProcess host({"--quiet", "--settings", dir + "/settings.conf", "--listen",
                    "udp://127.0.0.1:" + std::to_string(holder.port())});
  ASSERT_TRUE(eventually([&] {
    return host.out().find("engine listening on") != std::string::npos;
  })) << host.out()
      << host.err();
  EXPECT_THAT(host.out(), HasSubstr("[host] engine listening on nothing"));
  host.signal(SIGTERM);
  host.wait();
  const std::vector<std::string> err = linesOf(host.err());
  EXPECT_EQ(std::count_if(err.begin(), err.end(),
                          [](const std::string& line) {
                            return line.rfind(
                                       "wirescribe-host: the engine did not start "
                                       "(WirescribeCore_Start returned 11): nothing is "
                                       "received until a start succeeds",
                                       0) == 0;
                          }),
            1)
      << host.err();
  EXPECT_THAT(host.err(), HasSubstr("wirescribe-host: engine: error:"));
}

// A scenario with --listen: each start that succeeds says where it listens,
// the end says what the runs received and kept, and --quiet keeps them.
TEST(QuietScenarioWithEngine, PrintsWhereEachRunListensAndTheSummaryAtTheEnd) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  writeText(dir + "/settings.conf",
            "ml_logging = 0\nhostname =\nport = 0\ndirectory = " + dir + "\n");
  HostProcess host({"--quiet", "--settings", dir + "/settings.conf", "--listen",
                    "udp://127.0.0.1:0,tcp://127.0.0.1:0", "--script", "-"},
                   "load\nup\ndown\nup\ndown\nunload\n");
  EXPECT_EQ(host.wait(), 0) << host.err();
  const std::vector<std::string> out = linesOf(host.out());
  ASSERT_EQ(out.size(), 3u) << host.out();
  const std::regex listening(
      R"(\[host\] engine listening on udp://127\.0\.0\.1:[0-9]+, tcp://127\.0\.0\.1:[0-9]+)");
  EXPECT_TRUE(std::regex_match(out[0], listening)) << out[0];
  EXPECT_TRUE(std::regex_match(out[1], listening)) << out[1];
  EXPECT_EQ(out[2],
            "[host] engine stopped: received 0 (udp 0, tcp 0), written 0, dropped 0, forwarded 0, "
            "not forwarded 0");
}

// Without --listen a scenario runs no engine, and says nothing of one.
TEST(QuietScenarioWithoutEngine, PrintsNothing) {
  HostProcess host({"--quiet", "--script", "-"}, "load\nup\ndown\nunload\n");
  EXPECT_EQ(host.wait(), 0) << host.err();
  EXPECT_THAT(host.out(), IsEmpty());
}

}  // namespace
}  // namespace wstest
