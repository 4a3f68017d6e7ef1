// The shipped library in a process with a file-size limit (RLIMIT_FSIZE) and
// SIGXFSZ at its default disposition, which ends a process that writes past
// the limit: the engine's writes stop at the limit, so the process lives on,
// the failure is one write-error episode on the report path and the stop
// says how many records were dropped. POSIX only: Windows has no such limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/engine_library.h"
#include "support/temp_directory.h"
#include "support/test_clients.h"
#endif

namespace wstest {
namespace {

#if !defined(_WIN32)
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr rlim_t kLimit = rlim_t{16} * 1024;
constexpr int kRecords = 400;  // some 60 KiB of lines, well past the limit
constexpr int kDuringTheEpisode = 50;

// How the child ends, besides a signal.
constexpr int kChildFine = 0;
constexpr int kStartFailed = 3;
constexpr int kNoPort = 4;
constexpr int kNoEpisode = 5;
constexpr int kSetupFailed = 6;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string record(int i) {
  return "<13>1 2026-12-24T09:00:00Z host app - - - record " + std::to_string(i) + " " +
         std::string(100, 'x');
}

// The child's whole run: the limit and the signal's default disposition, then
// the engine loaded, started, sent more than fits, and stopped.
int runUnderTheLimit(const std::string& dir) {
  if (std::signal(SIGXFSZ, SIG_DFL) == SIG_ERR) return kSetupFailed;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGXFSZ);
  if (pthread_sigmask(SIG_UNBLOCK, &set, nullptr) != 0) return kSetupFailed;
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return kSetupFailed;
  limit.rlim_cur = kLimit;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return kSetupFailed;

  EngineLibrary library(dir);
  library.setParameters({"-dir", dir + "/logs"});
  if (library.start() != 0) return kStartFailed;
  const std::uint16_t port = library.listeningPort("udp");
  if (port == 0) return kNoPort;
  UdpClient udp(port);
  for (int i = 0; i < kRecords; ++i) {
    if (!udp.send(record(i))) return kSetupFailed;
  }
  const auto deadline = steady_clock::now() + std::chrono::seconds(15);
  while (library.reports().find("File too large") == std::string::npos) {
    if (steady_clock::now() > deadline) return kNoEpisode;
    std::this_thread::sleep_for(milliseconds(20));
  }
  // Sent while the episode lasts: dropped, and counted by the stop.
  for (int i = kRecords; i < kRecords + kDuringTheEpisode; ++i) {
    if (!udp.send(record(i))) return kSetupFailed;
  }
  library.stop();
  return kChildFine;
}

TEST(FileSizeLimit, LibraryStopsAtTheLimitReportsTheEpisodeAndLivesOn) {
  startTestNetwork();
  const TempDirectory temp;
  const std::string& dir = temp.path();
  setEnvironment("WIRESCRIBE_LISTEN", "udp://127.0.0.1:0");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(runUnderTheLimit(dir));
  clearEnvironment("WIRESCRIBE_LISTEN");

  int status = 0;
  pid_t waited = 0;
  const auto deadline = steady_clock::now() + std::chrono::seconds(40);
  while ((waited = waitpid(child, &status, WNOHANG)) == 0 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  if (waited == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child did not end in time";
  }
  const std::string reports = readFile(dir + "/reports.txt");
  ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the child died of SIGXFSZ\n"
                                                                   << reports;
  ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status) << "\n"
                                    << reports;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kChildFine) << reports;

  // One episode: its start and, at the stop, the records it dropped.
  const std::regex began("error: cannot write log records to [^\n]*: File too large; dropping");
  const std::regex stopped(
      "log writer stopped while unable to write \\(File too large\\); [1-9][0-9]* records "
      "dropped");
  auto count = [&](const std::regex& pattern) {
    return std::distance(std::sregex_iterator(reports.begin(), reports.end(), pattern),
                         std::sregex_iterator());
  };
  EXPECT_EQ(count(began), 1) << reports;
  EXPECT_EQ(count(stopped), 1) << reports;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/logs")) {
    EXPECT_LE(entry.file_size(), kLimit) << entry.path();
  }
}
#else
TEST(FileSizeLimit, LibraryStopsAtTheLimitReportsTheEpisodeAndLivesOn) {
  GTEST_SKIP() << "Windows has no per-process file-size limit";
}
#endif

}  // namespace
}  // namespace wstest
