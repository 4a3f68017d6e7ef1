// At a low descriptor limit one sender with many connections does not lock
// another out. The engine runs in a forked child under RLIMIT_NOFILE 256;
// this process is both senders (127.0.0.1 with many connections, then
// 127.0.0.2 with one message). Linux only (it forks).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/engine.h"
#include "support/collecting_sink.h"
#include "support/eventually.h"
#include "support/test_clients.h"

namespace wstest {
namespace {

constexpr rlim_t kChildLimit = 256;
constexpr int kCrowd = 300;
// This process holds the crowd's client ends, and more.
constexpr rlim_t kParentLimit = 1200;

// What the child tells once the second sender's message arrived or did not.
struct ChildResult {
  std::uint16_t port = 0;
  bool arrived = false;
  std::uint64_t connections = 0;
  std::uint64_t refusedInAll = 0;
  std::uint64_t madeRoom = 0;
  std::uint64_t gaveWay = 0;
};

struct LimitCase {
  const char* name;
  // Descriptors the child leaves free below its limit before the engine
  // starts (0: the child opens none), so that accept runs out of them.
  int leftFree;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

const LimitCase kCases[] = {
    {"NearTheLimit", 0},
    {"OutOfDescriptors", 40},
};

bool writeAll(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

// Reads `size` bytes within `limit`; false when they did not come.
bool readWithin(int fd, void* data, std::size_t size, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::size_t got = 0;
  while (got < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd, static_cast<char*>(data) + got, size - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The child: the engine under the low limit. Tells its port, then (once the
// crowd is taken in) that it is ready, then the result. Never returns.
[[noreturn]] void runChild(const LimitCase& c, int toParent, int fromParent) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = kChildLimit;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
  std::vector<int> fillers;
  if (c.leftFree > 0) {
    for (int i = 0; i < static_cast<int>(kChildLimit); ++i) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) ::_exit(4);
      fillers.push_back(fd);
      if (fd >= static_cast<int>(kChildLimit) - c.leftFree) break;
    }
  }
  CollectingSink sink;
  ChildResult result;
  {
    wsengine::Engine engine;
    engine.setConfigure([&sink](wsengine::EngineConfig& config) {
      config.listen = "tcp://127.0.0.1:0";
      config.connectionThreads = 1;
      config.extraSinks.push_back(&sink);
    });
    if (engine.start() != 0) ::_exit(5);
    result.port = portOf(engine.boundAddresses().at(0));
    if (!writeAll(toParent, &result.port, sizeof result.port)) ::_exit(6);
    // The crowd is taken in (served or refused), then the parent sends.
    const bool taken = eventually([&] {
      const auto counters = engine.counters();
      return counters.connections + counters.refusedInAll + counters.refusedPerSender >= kCrowd;
    });
    const char ready = taken ? 'r' : 'n';
    if (!writeAll(toParent, &ready, 1)) ::_exit(7);
    char go = 0;
    if (!readWithin(fromParent, &go, 1, std::chrono::seconds(30))) ::_exit(8);
    result.arrived = eventually([&] {
      for (const std::string& m : sink.messages()) {
        if (m == "<13>from-B") return true;
      }
      return false;
    });
    (void)eventually([&] { return engine.counters().gaveWay >= 1; });
    const auto counters = engine.counters();
    result.connections = counters.connections;
    result.refusedInAll = counters.refusedInAll;
    result.madeRoom = counters.madeRoom;
    result.gaveWay = counters.gaveWay;
    engine.stop();
  }
  if (!writeAll(toParent, &result, sizeof result)) ::_exit(9);
  ::_exit(0);
}

class TcpDescriptorLimit : public ::testing::TestWithParam<LimitCase> {
 protected:
  void SetUp() override {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < kParentLimit) {
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kParentLimit);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
  }
};

// 300 connections of one sender fill what the child's 256 descriptors allow
// (near the limit, or with accept out of descriptors); a second sender is
// still served, the first sender's oldest connection giving way.
TEST_P(TcpDescriptorLimit, OneSendersCrowdDoesNotLockAnotherOut) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer, built with AddressSanitizer here, tells
  // whether memory is readable through a pipe it opens: with no descriptor
  // left, its vptr check takes every object for a broken one.
  if (GetParam().leftFree > 0) GTEST_SKIP() << "the sanitizers need a free descriptor of their own";
#endif
  int toParent[2];
  int fromParent[2];
  ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(fromParent, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toParent[0]);
    ::close(fromParent[1]);
    runChild(GetParam(), toParent[1], fromParent[0]);
  }
  ::close(toParent[1]);
  ::close(fromParent[0]);

  std::uint16_t port = 0;
  bool ready = false;
  ChildResult result;
  std::vector<std::unique_ptr<TcpClient>> crowd;
  if (readWithin(toParent[0], &port, sizeof port, std::chrono::seconds(30))) {
    for (int i = 0; i < kCrowd; ++i) crowd.push_back(std::make_unique<TcpClient>(port));
    char answer = 0;
    ready = readWithin(toParent[0], &answer, 1, std::chrono::seconds(30)) && answer == 'r';
    TcpClient newcomer(port, "127.0.0.2");
    EXPECT_TRUE(newcomer.connected());
    EXPECT_TRUE(newcomer.send("<13>from-B\n"));
    const char go = 'g';
    EXPECT_TRUE(writeAll(fromParent[1], &go, 1));
    EXPECT_TRUE(readWithin(toParent[0], &result, sizeof result, std::chrono::seconds(60)));
    // The oldest connection of the crowd is the one that gave way.
    EXPECT_TRUE(crowd.front()->closedByPeer(5000));
  }
  ::close(fromParent[1]);
  ::close(toParent[0]);
  int status = 0;
  // The child ends by itself within its bounded waits; then it is killed.
  for (int i = 0; i < 600 && ::waitpid(child, &status, WNOHANG) == 0; ++i) ::usleep(100000);
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_NE(port, 0) << "the child's engine did not start";
  EXPECT_TRUE(ready) << "the child did not take the crowd in";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_TRUE(result.arrived) << "the second sender was locked out";
  EXPECT_EQ(result.madeRoom, 1u);
  EXPECT_EQ(result.gaveWay, 1u);
  EXPECT_GT(result.refusedInAll, 0u) << "the crowd never reached the limit";
  EXPECT_EQ(result.connections + result.refusedInAll, static_cast<std::uint64_t>(kCrowd) + 1);
}

INSTANTIATE_TEST_SUITE_P(Limits, TcpDescriptorLimit, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace wstest
