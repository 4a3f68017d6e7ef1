// Datagrams the kernel drops on a full UDP receive buffer are counted and
// reported once per episode, through a real Engine on a small buffer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/engine_fixture.h"

namespace wstest {
namespace {

// Holds the thread that hands it the first record until released, so that
// the socket's buffer fills meanwhile; keeps every message.
class HoldingSink : public wsengine::RecordSink {
 public:
  void accept(const wsengine::Record& record) noexcept override {
    std::unique_lock<std::mutex> lock(mutex_);
    messages_.push_back(record.message);
    holding_ = !released_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    holding_ = false;
  }
  bool holding() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return holding_;
  }
  void release() {
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  std::vector<std::string> messages() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  bool holding_ = false;
  bool released_ = false;
};

std::size_t withPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
  std::size_t n = 0;
  for (const std::string& t : texts) n += t.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

class UdpKernelDrops : public EngineFixture {
 protected:
  ~UdpKernelDrops() override { holding_.release(); }
  HoldingSink holding_;
};

TEST_F(UdpKernelDrops, BurstIntoAFullBufferIsCountedAndReportedOnce) {
#if defined(_WIN32)
  GTEST_SKIP() << "Winsock tells no count of the datagrams it drops";
#endif
  configure("udp://127.0.0.1:0", [this](wsengine::EngineConfig& config) {
    config.receiveBuffer = 4096;
    config.extraSinks = {&holding_};
  });
  ASSERT_EQ(engine_.start(), 0);
  UdpClient client(port("udp"));
  ASSERT_TRUE(client.send("first"));
  ASSERT_TRUE(eventually([&] { return holding_.holding(); }));
  constexpr int kBurst = 300;
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_TRUE(client.send("burst " + std::to_string(i) + " " + std::string(200, 'b')));
  }
  holding_.release();
  // A datagram queued after the drops carries the kernel's count; one of a
  // few is enough.
  int markers = 0;
  for (; markers < 50; ++markers) {
    ASSERT_TRUE(client.send("marker " + std::to_string(markers)));
    if (eventually([&] { return withPrefix(holding_.messages(), "marker ") > 0; },
                   std::chrono::milliseconds(500))) {
      ++markers;
      break;
    }
  }
  engine_.stop();
  const std::uint64_t sent = 1 + kBurst + static_cast<std::uint64_t>(markers);
  const std::uint64_t received = holding_.messages().size();
  const wsengine::EngineCounters counters = engine_.counters();
  EXPECT_EQ(counters.udpReceived, received);
  ASSERT_GT(counters.udpDroppedByKernel, 0u);
  EXPECT_EQ(counters.udpDroppedByKernel, sent - received);

  std::vector<std::string> begun;
  std::vector<std::string> ended;
  for (const std::string& report : reports()) {
    if (report.find("the count is reported when it has room again") != std::string::npos) {
      begun.push_back(report);
    }
    if (report.find(" datagrams in all") != std::string::npos) ended.push_back(report);
  }
  EXPECT_EQ(begun.size(), 1u) << ::testing::PrintToString(reports());
  ASSERT_EQ(ended.size(), 1u) << ::testing::PrintToString(reports());
  EXPECT_NE(ended[0].find("the kernel dropped " + std::to_string(counters.udpDroppedByKernel) +
                          " datagrams in all"),
            std::string::npos)
      << ended[0];
}

}  // namespace
}  // namespace wstest
