// The host program started with a file-size limit (RLIMIT_FSIZE) and SIGXFSZ
// at its default disposition, which ends a process that writes past the
// limit: a log file or a journal that reaches the limit is a write error the
// program reports, never the end of its process. POSIX only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "host_program/host_process.h"
#endif

namespace wstest {
namespace {

#if !defined(_WIN32)
using ::testing::HasSubstr;

// The UDP port in the transcript's "engine listening on udp://127.0.0.1:PORT".
int listeningPort(const std::string& transcript) {
  static const std::regex pattern("engine listening on udp://127\\.0\\.0\\.1:([0-9]+)");
  std::smatch match;
  if (!std::regex_search(transcript, match, pattern)) return 0;
  return std::stoi(match[1]);
}

// Sends `count` datagrams of some 150 bytes each to 127.0.0.1:port.
bool sendRecords(int port, int count) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool sent = true;
  for (int i = 0; i < count && sent; ++i) {
    const std::string text = "<13>1 2026-12-24T09:00:00Z host app - - - record " +
                             std::to_string(i) + " " + std::string(100, 'x');
    sent = sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(text.size());
  }
  close(fd);
  return sent;
}

long matches(const std::string& text, const std::regex& pattern) {
  return std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                       std::sregex_iterator());
}

// The engine's files reach the limit: one write-error episode, reported on
// standard error, and SIGTERM's stop counts what was dropped.
TEST(HostFileSizeLimit, LogFilesAtTheLimitAreAWriteErrorEpisode) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  const std::string settings = dir + "/settings.conf";
  writeText(settings, "ml_logging = 0\nport = 0\nhostname =\ndirectory = " + dir + "/logs\n");
  HostProcess host({"--settings", settings, "--listen", "udp://127.0.0.1:0"}, "", 16UL * 1024);
  ASSERT_TRUE(eventually([&] { return listeningPort(host.out()) != 0; }))
      << host.out() << host.err();
  const int port = listeningPort(host.out());
  ASSERT_TRUE(sendRecords(port, 400));
  ASSERT_TRUE(eventually([&] { return host.err().find("File too large") != std::string::npos; }))
      << host.err();
  // Sent while the episode lasts: dropped, and counted by the stop.
  ASSERT_TRUE(sendRecords(port, 50));
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0) << host.err();
  const std::string err = host.err();
  EXPECT_EQ(matches(err, std::regex("wirescribe-host: engine: error: cannot write log records "
                                    "to [^\n]*: File too large; dropping")),
            1)
      << err;
  EXPECT_EQ(matches(err, std::regex("wirescribe-host: engine: warning: log writer stopped while "
                                    "unable to write \\(File too large\\); [1-9][0-9]* records "
                                    "dropped")),
            1)
      << err;
}

// The host's own journal reaches the limit: reported once, the run goes on to
// its end and exits with status 2.
TEST(HostFileSizeLimit, JournalAtTheLimitFailsTheRunWhichStillEnds) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  writeText(dir + "/run.scenario", "load\nup\ndown\nunload\n");
  HostProcess host({"--quiet", "--script", dir + "/run.scenario", "--journal", dir + "/j.jsonl"},
                   "", 4096);
  EXPECT_EQ(host.wait(), 2) << host.err();
  const std::string err = host.err();
  EXPECT_THAT(err, HasSubstr("j.jsonl: cannot write the journal file: File too large"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}
#else
TEST(HostFileSizeLimit, LogFilesAtTheLimitAreAWriteErrorEpisode) {
  GTEST_SKIP() << "Windows has no per-process file-size limit";
}
#endif

}  // namespace
}  // namespace wstest
