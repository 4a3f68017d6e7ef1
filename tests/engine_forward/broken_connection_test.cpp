// Records handed to the kernel on a TCP connection that breaks are not
// delivered just because the kernel took them: the ones the collector's TCP
// never acknowledged are counted lost on a broken connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "forward/forwarder.h"
#include "forward/octet_counting.h"
#include "support/eventually.h"
#include "support/report_log.h"
#include "support/resetting_collector.h"

namespace {

using std::chrono::milliseconds;
using wsengine::ForwardCounters;
using wsengine::Forwarder;
using wsengine::ForwardSettings;
using wsengine::ForwardTransport;

constexpr int kRecords = 20000;

// Every message of the same length: "<165>1 ... lost 000042".
std::string message(int number) {
  char digits[16];
  (void)std::snprintf(digits, sizeof digits, "%06d", number);
  return std::string("<165>1 2026-12-22T18:00:00.000Z host-a app-b - - - lost ") + digits;
}

TEST(BrokenConnectionTest, ACollectorThatResetsEveryConnectionIsNotCountedAsDelivered) {
  auto collector = std::make_unique<wstest::ResettingCollector>();
  ForwardSettings settings;
  settings.transport = ForwardTransport::Tcp;
  settings.drainTime = milliseconds(200);
  wstest::ReportLog log;
  Forwarder forwarder("127.0.0.1", collector->port(), settings, log.path());
  ASSERT_EQ(forwarder.start(), 0);
  for (int i = 0; i < kRecords; ++i) {
    wsengine::Record record;
    record.received = std::chrono::system_clock::now();
    record.sender = "127.0.0.1:40000";
    record.message = message(i);
    forwarder.accept(record);
  }
  // Every record handed to the kernel, and at least one connection reset.
  ASSERT_TRUE(wstest::eventually(
      [&] { return forwarder.counters().queued == 0 && collector->resets() >= 1; },
      milliseconds(20000)))
      << collector->resets() << " resets, " << forwarder.counters().queued << " queued";
  // Gone, it resets the connection it holds and those waiting to be accepted
  // (two more at most: the one it holds and one the engine made meanwhile).
  const std::size_t resets = collector->resets() + 2;
  const std::size_t largestBuffer = collector->largestReceiveBuffer();
  collector.reset();
  forwarder.stop();
  const ForwardCounters c = forwarder.counters();
  EXPECT_EQ(c.accepted, static_cast<std::uint64_t>(kRecords));
  EXPECT_EQ(c.forwarded + c.queued + c.droppedQueueFull + c.droppedUnresolved + c.droppedTooLong +
                c.droppedSendError + c.droppedAtStop,
            c.accepted);
  ASSERT_LE(c.lostBrokenConnection, c.forwarded);
  // The collector read nothing. Its TCP acknowledged at most a receive
  // buffer's worth of each connection: every other record handed to the
  // kernel is counted lost.
  std::string frame;
  wsengine::appendOctetCountedFrame(frame, message(0));
  const std::uint64_t acknowledgedAtMost = resets * (largestBuffer / frame.size() + 2);
  std::printf("handed to the kernel %llu, lost on a broken connection %llu, connections %zu\n",
              static_cast<unsigned long long>(c.forwarded),
              static_cast<unsigned long long>(c.lostBrokenConnection), resets);
  EXPECT_GT(c.lostBrokenConnection, 0u);
  EXPECT_LE(c.forwarded - c.lostBrokenConnection, acknowledgedAtMost)
      << "handed to the kernel " << c.forwarded << ", lost " << c.lostBrokenConnection
      << ", connections " << resets << ", receive buffer " << largestBuffer;
}

}  // namespace
