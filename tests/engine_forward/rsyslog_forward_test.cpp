// The forwarder against a real rsyslog as the central collector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "forward/forwarder.h"
#include "support/report_log.h"
#include "support/rsyslog_collector.h"
#include "support/temp_directory.h"
#include "support/transport_name.h"

namespace {

using std::chrono::milliseconds;
using testing::ElementsAreArray;
using testing::SizeIs;
using wsengine::Forwarder;
using wsengine::ForwardSettings;
using wsengine::ForwardTransport;
using wstest::CollectedMessage;
using wstest::RsyslogCollector;

constexpr milliseconds kArrival{30000};

wsengine::Record record(std::string message) {
  wsengine::Record r;
  r.received = std::chrono::system_clock::now();
  r.message = std::move(message);
  return r;
}

// An RFC 5424 message and the fields rsyslog must find in it.
struct Sent {
  std::string bytes;
  CollectedMessage parsed;
};

Sent rfc5424(int facility, int severity, const std::string& host, const std::string& app,
             const std::string& msg) {
  const int pri = facility * 8 + severity;
  return {"<" + std::to_string(pri) + ">1 2026-12-22T18:00:00.000000+00:00 " + host + " " + app +
              " 4711 ID47 - " + msg,
          {std::to_string(pri), host, app, msg}};
}

std::vector<Sent> stream(int count) {
  std::vector<Sent> all;
  all.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    all.push_back(rfc5424(16 + i % 8, i % 8, "host-" + std::to_string(i % 3),
                          "app" + std::to_string(i % 5), "message number " + std::to_string(i)));
  }
  return all;
}

std::vector<CollectedMessage> parsedOf(const std::vector<Sent>& sent) {
  std::vector<CollectedMessage> all;
  all.reserve(sent.size());
  for (const Sent& s : sent) all.push_back(s.parsed);
  return all;
}

// Sends in small groups with short pauses, so a UDP collector keeps up.
void feed(Forwarder& forwarder, const std::vector<Sent>& sent, int group, milliseconds pause) {
  int count = 0;
  for (const Sent& s : sent) {
    forwarder.accept(record(s.bytes));
    if (++count % group == 0) std::this_thread::sleep_for(pause);
  }
}

class RsyslogTest : public testing::TestWithParam<ForwardTransport> {
 protected:
  void SetUp() override {
    if (!RsyslogCollector::installed()) {
      GTEST_SKIP() << RsyslogCollector::kRsyslogd
                   << " is not installed (Debian package rsyslog); .ci/run installs it";
    }
  }
  ForwardSettings settings() const {
    ForwardSettings s;
    s.transport = GetParam();
    return s;
  }

  wstest::TempDirectory dir_;
  wstest::ReportLog log_;
};

TEST_P(RsyslogTest, MessagesArriveOnceParsedAsSent) {
  RsyslogCollector collector(dir_.path(), GetParam());
  ASSERT_TRUE(collector.startOnFreePort()) << collector.why();
  Forwarder forwarder("127.0.0.1", collector.port(), settings(), log_.path());
  ASSERT_EQ(forwarder.start(), 0);
  std::vector<Sent> sent = stream(300);
  sent.push_back(rfc5424(4, 2, "central-host.example", "wirescribe", "with | bars and = signs"));
  sent.push_back({"<13>Dec 22 18:00:00 oldhost oldapp: an RFC 3164 message",
                  {"13", "oldhost", "oldapp", " an RFC 3164 message"}});
  feed(forwarder, sent, 20, milliseconds(5));
  ASSERT_TRUE(collector.waitForCount(sent.size(), kArrival))
      << collector.messages().size() << " of " << sent.size();
  forwarder.stop();
  std::this_thread::sleep_for(milliseconds(200));  // anything extra would show now
  EXPECT_THAT(collector.messages(), ElementsAreArray(parsedOf(sent)));
  EXPECT_EQ(forwarder.counters().forwarded, sent.size());
}

INSTANTIATE_TEST_SUITE_P(Transports, RsyslogTest,
                         testing::Values(ForwardTransport::Udp, ForwardTransport::Tcp),
                         wstest::TransportName());

class RsyslogTcpTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!RsyslogCollector::installed()) {
      GTEST_SKIP() << RsyslogCollector::kRsyslogd
                   << " is not installed (Debian package rsyslog); .ci/run installs it";
    }
  }
  wstest::TempDirectory dir_;
  wstest::ReportLog log_;
};

TEST_F(RsyslogTcpTest, CollectorDownForTheFirstSecondsGetsAllOfTheStreamInOrder) {
  RsyslogCollector collector(dir_.path(), ForwardTransport::Tcp);
  const int port = collector.freePort();
  ForwardSettings settings;
  settings.transport = ForwardTransport::Tcp;
  Forwarder forwarder("127.0.0.1", port, settings, log_.path());
  ASSERT_EQ(forwarder.start(), 0);
  const std::vector<Sent> sent = stream(20000);
  // About four seconds of stream; the collector comes up after the first two.
  std::thread source([&] { feed(forwarder, sent, 100, milliseconds(20)); });
  std::this_thread::sleep_for(milliseconds(2000));
  const bool up = collector.start(port);
  source.join();
  ASSERT_TRUE(up) << collector.why();
  ASSERT_TRUE(collector.waitForCount(sent.size(), kArrival))
      << collector.messages().size() << " of " << sent.size();
  forwarder.stop();
  EXPECT_THAT(collector.messages(), ElementsAreArray(parsedOf(sent)));
  const auto counters = forwarder.counters();
  EXPECT_EQ(counters.forwarded, sent.size());
  EXPECT_EQ(counters.droppedQueueFull, 0u);
}

TEST_F(RsyslogTcpTest, AQueueTooSmallForTheOutageDropsTheOldestAndReportsHowMany) {
  RsyslogCollector collector(dir_.path(), ForwardTransport::Tcp);
  const int port = collector.freePort();
  ForwardSettings settings;
  settings.transport = ForwardTransport::Tcp;
  settings.queueRecords = 5000;
  Forwarder forwarder("127.0.0.1", port, settings, log_.path());
  ASSERT_EQ(forwarder.start(), 0);
  const std::vector<Sent> sent = stream(20000);
  feed(forwarder, sent, 1000, milliseconds(1));
  ASSERT_TRUE(collector.start(port)) << collector.why();
  ASSERT_TRUE(collector.waitForCount(5000, kArrival)) << collector.messages().size();
  forwarder.stop();
  const std::vector<CollectedMessage> got = collector.messages();
  const std::vector<Sent> newest(sent.end() - 5000, sent.end());
  EXPECT_THAT(got, ElementsAreArray(parsedOf(newest)));
  // The count reported is what is missing.
  const std::string missing = std::to_string(sent.size() - got.size());
  EXPECT_THAT(log_.containing("forwarding: " + missing + " oldest records were dropped"),
              SizeIs(1));
  EXPECT_EQ(forwarder.counters().droppedQueueFull, sent.size() - got.size());
}

}  // namespace
