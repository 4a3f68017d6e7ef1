// The host program live with the real engine: logger sends, the files fill,
// a settings change moves them, SIGTERM flushes and ends the run cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "host_program/host_process.h"
#include "support/child_process.h"
#include "support/log_files.h"

namespace wstest {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The UDP port in the transcript's "engine listening on udp://127.0.0.1:PORT".
int listeningPort(const std::string& transcript) {
  static const std::regex pattern("engine listening on udp://127\\.0\\.0\\.1:([0-9]+)");
  std::smatch match;
  if (!std::regex_search(transcript, match, pattern)) return 0;
  return std::stoi(match[1]);
}

bool fileHolds(const std::string& directory, const std::string& text) {
  for (const std::string& line : logLines(directory)) {
    if (line.size() >= text.size() &&
        line.compare(line.size() - text.size(), text.size(), text) == 0) {
      return true;
    }
  }
  return false;
}

#if defined(_WIN32)
#define LIVE_ENGINE_TEST(name) TEST(HostProgramLiveEngine, DISABLED_##name)
#else
#define LIVE_ENGINE_TEST(name) TEST(HostProgramLiveEngine, name)
#endif

// POSIX only: the live mode stops on a signal, and logger is a POSIX program.
LIVE_ENGINE_TEST(LoggerMessagesLandInTheDirectoryOfTheSettings) {
  const std::string logger = findProgram("logger");
  if (logger.empty()) GTEST_SKIP() << "util-linux logger is not installed";
  const std::string dir = makeTempDirectory();
  const std::string settings = dir + "/settings.conf";
  writeText(settings, "ml_logging = 0\nport = 0\nhostname =\ndirectory = " + dir + "/first\n");
  HostProcess host({"--settings", settings, "--listen", "udp://127.0.0.1:0,tcp://127.0.0.1:0"});
  ASSERT_TRUE(eventually([&] { return listeningPort(host.out()) != 0; })) << host.out();
  const std::string port = std::to_string(listeningPort(host.out()));
  EXPECT_THAT(host.out(), HasSubstr("files go to " + dir + "/first"));
  auto send = [&](const std::string& text) {
    return runToEnd({logger, "-n", "127.0.0.1", "-P", port, "-d", text});
  };

  ASSERT_EQ(send("into the first directory"), 0);
  ASSERT_TRUE(eventually([&] { return fileHolds(dir + "/first", " into the first directory"); }))
      << host.out() << host.err();

  writeText(settings, "ml_logging = 0\nport = 0\nhostname =\ndirectory = " + dir + "/second\n");
  ASSERT_TRUE(eventually([&] {
    return host.out().find("records go to the directory " + dir + "/second") != std::string::npos;
  })) << host.out();
  ASSERT_EQ(send("into the second directory"), 0);
  // Sent just before SIGTERM: the shut-down flushes it.
  ASSERT_EQ(send("last before SIGTERM"), 0);
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
  EXPECT_THAT(host.err(), ::testing::IsEmpty());

  EXPECT_TRUE(fileHolds(dir + "/second", " into the second directory"));
  EXPECT_TRUE(fileHolds(dir + "/second", " last before SIGTERM"));
  EXPECT_FALSE(fileHolds(dir + "/first", " into the second directory"));
  EXPECT_EQ(logLines(dir + "/first").size(), 1u);
  EXPECT_EQ(logLines(dir + "/second").size(), 2u);
}

// A scenario without --listen runs no engine: nothing listens, no directory
// it names is touched (the journal stays as without an engine).
TEST(HostProgramScenarioEngine, ScenarioWithoutListenWritesNothing) {
  const std::string dir = makeTempDirectory();
  HostProcess host({"--quiet", "--script", "-"},
                   "load\nset directory " + dir + "/untouched\nup\ndown\nunload\n");
  EXPECT_EQ(host.wait(), 0) << host.err();
  EXPECT_TRUE(logFiles(dir + "/untouched").empty());
}

}  // namespace
}  // namespace wstest
