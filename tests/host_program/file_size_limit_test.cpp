// The host program started with a file-size limit (RLIMIT_FSIZE) and SIGXFSZ
// at its default disposition, which ends a process that writes past the
// limit: a log file or a journal that reaches the limit is a write error the
// program reports, never the end of its process. POSIX only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host_program/host_process.h"
#endif

namespace wstest {
namespace {

#if !defined(_WIN32)
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using ::testing::HasSubstr;

// wirescribe-host run in `dir` under a limit of `fileSizeLimit` bytes, its
// output in files there.
class LimitedHost {
 public:
  LimitedHost(const std::vector<std::string>& arguments, const std::string& dir,
              rlim_t fileSizeLimit)
      : out_(dir + "/stdout"), err_(dir + "/stderr") {
    std::vector<std::string> argv{binaryDirectory() + "/wirescribe-host"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const HostEnvironment environment;
    pid_ = fork();
    if (pid_ == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      // The disposition and mask a host process may well have.
      (void)std::signal(SIGXFSZ, SIG_DFL);
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGXFSZ);
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = fileSizeLimit;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      if (chdir(dir.c_str()) != 0) _exit(127);
      execve(pointers[0], pointers.data(), environment.get());
      _exit(127);
    }
  }
  ~LimitedHost() {
    if (status_ == kRunning && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LimitedHost(const LimitedHost&) = delete;
  LimitedHost& operator=(const LimitedHost&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int number) { kill(pid_, number); }
  // The exit status, 128 + N for signal N, or -1 when it had not ended within
  // `limit` (it is then killed).
  int wait(milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = steady_clock::now() + limit;
    while (status_ == kRunning) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = -1;
        break;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return status_;
  }
  std::string out() const { return readText(out_); }
  std::string err() const { return readText(err_); }

 private:
  static constexpr int kRunning = -2;
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  int status_ = kRunning;
};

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
  LimitedHost host({"--settings", settings, "--listen", "udp://127.0.0.1:0"}, dir,
                   rlim_t{16} * 1024);
  ASSERT_TRUE(host.started());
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
  LimitedHost host({"--quiet", "--script", dir + "/run.scenario", "--journal", dir + "/j.jsonl"},
                   dir, 4096);
  ASSERT_TRUE(host.started());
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
