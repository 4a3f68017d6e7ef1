// Several UDP receive threads on one address, each with a socket of one
// group: every datagram of several senders reaches the log files, each
// sender's in the order it sent them, within a run and across a restart that
// keeps the group.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <numeric>
#include <sstream>

#include "sockets/datagrams.h"
#include "support/engine_fixture.h"
#include "support/log_files.h"
#include "support/temp_directory.h"

namespace wstest {
namespace {

using ::testing::ElementsAreArray;

constexpr int kSenders = 8;
// Each round every sender sends this many, then the test waits until the
// engine has them all, so that no receive buffer overflows.
constexpr int kPerRound = 50;

// "sender S message I".
std::string messageText(int sender, int number) {
  return "sender " + std::to_string(sender) + " message " + std::to_string(number);
}

// The numbers of each sender's messages in the order the files hold them.
std::map<int, std::vector<int>> numbersBySender(const std::string& directory) {
  std::map<int, std::vector<int>> numbers;
  for (const std::string& line : logLines(directory)) {
    std::istringstream in(messageOf(line));
    std::string word;
    std::string message;
    int sender = -1;
    int number = -1;
    if (in >> word >> sender >> message >> number && word == "sender") {
      numbers[sender].push_back(number);
    }
  }
  return numbers;
}

// Senders on ports of their own, so that the kernel may give each to
// another socket of the group.
class Senders {
 public:
  explicit Senders(std::uint16_t port) {
    for (int i = 0; i < kSenders; ++i) clients_.push_back(std::make_unique<UdpClient>(port));
  }

  // Each sender sends its next `rounds` * kPerRound messages, round by
  // round, each round waited for until `received` (what the run received,
  // plus what earlier runs did) counts every message sent; without
  // `received`, not waited for.
  bool send(int rounds, const std::function<std::uint64_t()>& received) {
    for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < kPerRound; ++i) {
        for (int sender = 0; sender < kSenders; ++sender) {
          if (!clients_[static_cast<std::size_t>(sender)]->send(messageText(sender, next_))) {
            return false;
          }
        }
        ++next_;
      }
      sent_ += std::uint64_t{kSenders} * kPerRound;
      if (received && !eventually([&] { return received() >= sent_; })) return false;
    }
    return true;
  }

  // 0, 1, ... up to what each sender sent.
  std::vector<int> expected() const {
    std::vector<int> numbers(static_cast<std::size_t>(next_));
    std::iota(numbers.begin(), numbers.end(), 0);
    return numbers;
  }

 private:
  std::vector<std::unique_ptr<UdpClient>> clients_;
  int next_ = 0;
  std::uint64_t sent_ = 0;
};

struct ThreadsCase {
  const char* name;
  int threads;
};

// Printed by its name in test output.
void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

// Where the system has no socket group, one socket and thread serve the address.
int threadsServing(int asked) { return wsengine::net::datagramGroupsAvailable() ? asked : 1; }

std::string threadsText(int threads) {
  return "), " + std::to_string(threads) + (threads == 1 ? " receive thread" : " receive threads");
}

const ThreadsCase kThreadsCases[] = {
    {"OneThread", 1},
    {"TwoThreads", 2},
    {"FourThreads", 4},
    {"EightThreads", 8},
};

class UdpReceiveThreads : public EngineFixture, public ::testing::WithParamInterface<ThreadsCase> {
 protected:
  void SetUp() override {
    configure("udp://127.0.0.1:0", [threads = GetParam().threads](wsengine::EngineConfig& config) {
      config.udpThreads = threads;
    });
    engine_.setParameters({"-dir", dir_.path()});
  }

  std::uint64_t received() const { return engine_.counters().udpReceived; }

  TempDirectory dir_;
};

TEST_P(UdpReceiveThreads, EverySendersDatagramsReachTheFilesInItsOrder) {
  ASSERT_EQ(engine_.start(), 0);
  EXPECT_TRUE(reported(threadsText(threadsServing(GetParam().threads))))
      << ::testing::PrintToString(reports());
  Senders senders(port("udp"));
  ASSERT_TRUE(senders.send(8, [this] { return received(); })) << received();
  engine_.stop();
  EXPECT_EQ(engine_.exitCode(), 0);
  const std::map<int, std::vector<int>> numbers = numbersBySender(dir_.path());
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kSenders));
  for (const auto& [sender, sent] : numbers) {
    EXPECT_THAT(sent, ElementsAreArray(senders.expected())) << "sender " << sender;
  }
  EXPECT_EQ(engine_.counters().written, std::uint64_t{kSenders} * 8 * kPerRound);
}

TEST_P(UdpReceiveThreads, ARestartKeepsEverySocketOfTheGroupAndWhatItHolds) {
  ASSERT_EQ(engine_.start(), 0);
  const std::uint16_t port = this->port("udp");
  Senders senders(port);
  ASSERT_TRUE(senders.send(2, [this] { return received(); }));
  engine_.stop();
  const std::uint64_t before = engine_.counters().udpReceived;
  // Into the parked sockets: no run reads them until the next start.
  ASSERT_TRUE(senders.send(2, {}));
  engine_.setParameters({"-keep", "-dir", dir_.path()});
  ASSERT_EQ(engine_.start(), 0);
  EXPECT_EQ(this->port("udp"), port);
  ASSERT_TRUE(senders.send(2, [&] { return before + received(); })) << received();
  engine_.stop();
  EXPECT_EQ(engine_.exitCode(), 0);
  const std::map<int, std::vector<int>> numbers = numbersBySender(dir_.path());
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kSenders));
  for (const auto& [sender, sent] : numbers) {
    EXPECT_THAT(sent, ElementsAreArray(senders.expected())) << "sender " << sender;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, UdpReceiveThreads, ::testing::ValuesIn(kThreadsCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A restart that asks for another count keeps the group as it is (a socket
// closed would lose what it holds, one added would move senders between
// threads) and says so.
class UdpGroupRestart : public EngineFixture {
 protected:
  void SetUp() override {
    if (!wsengine::net::datagramGroupsAvailable()) GTEST_SKIP() << "no UDP socket groups here";
    configure("udp://127.0.0.1:0",
              [this](wsengine::EngineConfig& config) { config.udpThreads = threads_; });
    engine_.setParameters({"-keep", "-dir", dir_.path()});
  }

  std::uint64_t received() const { return engine_.counters().udpReceived; }

  TempDirectory dir_;
  int threads_ = 4;
};

TEST_F(UdpGroupRestart, FewerThreadsAskedKeepEverySocketOfTheGroup) {
  ASSERT_EQ(engine_.start(), 0);
  Senders senders(port("udp"));
  ASSERT_TRUE(senders.send(2, [this] { return received(); }));
  engine_.stop();
  const std::uint64_t before = engine_.counters().udpReceived;
  ASSERT_TRUE(senders.send(2, {}));
  threads_ = 1;
  ASSERT_EQ(engine_.start(), 0);
  EXPECT_TRUE(
      reported("keeps the 4 receive threads of the run before; "
               "WIRESCRIBE_UDP_THREADS=1 takes effect once its sockets are opened again"))
      << ::testing::PrintToString(reports());
  ASSERT_TRUE(senders.send(2, [&] { return before + received(); })) << received();
  engine_.stop();
  const std::map<int, std::vector<int>> numbers = numbersBySender(dir_.path());
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kSenders));
  for (const auto& [sender, sent] : numbers) {
    EXPECT_THAT(sent, ElementsAreArray(senders.expected())) << "sender " << sender;
  }
}

}  // namespace
}  // namespace wstest
