// The host program killed while it forwards from its log files: the next
// process goes on from the cursor last made durable, so no record is lost and
// only those sent since that cursor are sent again. POSIX only (the host is
// killed by a signal).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "forward/forward_cursor.h"
#include "host_program/host_process.h"
#include "support/engine_library.h"
#include "support/log_files.h"
#include "support/loopback_receiver.h"
#include "support/test_clients.h"

namespace {

using testing::ElementsAreArray;

int listeningPort(const std::string& transcript) {
  static const std::regex pattern("engine listening on udp://127\\.0\\.0\\.1:([0-9]+)");
  std::smatch match;
  if (!std::regex_search(transcript, match, pattern)) return 0;
  return std::stoi(match[1]);
}

bool holds(const wstest::LoopbackReceiver& collector, const std::string& text) {
  for (const std::string& message : collector.messages()) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

// The messages of a collector that are not the engine's own records.
std::vector<std::string> othersOf(const std::vector<std::string>& messages) {
  std::vector<std::string> others;
  for (const std::string& message : messages) {
    if (message.find(" wirescribe ") == std::string::npos) others.push_back(message);
  }
  return others;
}

class FileQueueCrashTest : public testing::Test {
 protected:
  void SetUp() override {
    // No cursor made durable by time before the kill: the one of the start is
    // the last, so what the killed process sent is sent again.
    wstest::setEnvironment("WIRESCRIBE_FORWARD_CURSOR_MS", "600000");
    wstest::writeText(settings_, "ml_logging = 1\nhostname = 127.0.0.1\nport = " +
                                     std::to_string(collector_.port()) +
                                     "\ndirectory = " + temp_.path() + "/logs\n");
  }
  void TearDown() override { wstest::clearEnvironment("WIRESCRIBE_FORWARD_CURSOR_MS"); }

  std::vector<std::string> hostArguments() const {
    return {"--settings", settings_, "--listen", "udp://127.0.0.1:0", "--forward", "tcp"};
  }

  // Sends `count` datagrams named `batch` to `host` and waits until the
  // collector has the last.
  void sendBatch(wstest::HostProcess& host, const std::string& batch, int count,
                 std::vector<std::string>& sent) {
    ASSERT_TRUE(wstest::eventually([&] { return listeningPort(host.out()) != 0; })) << host.out();
    wstest::UdpClient client(static_cast<std::uint16_t>(listeningPort(host.out())));
    for (int i = 0; i < count; ++i) {
      sent.push_back("<14>1 2026-12-24T12:00:00Z host-a app-b - - - " + batch + " " +
                     std::to_string(i));
      ASSERT_TRUE(client.send(sent.back()));
    }
    const std::string last = sent.back();
    ASSERT_TRUE(wstest::eventually([&] { return holds(collector_, last); }))
        << host.out() << host.err();
  }

  wstest::LoopbackReceiver collector_{wsengine::ForwardTransport::Tcp};
  const wstest::TempDirectory temp_;
  const std::string settings_ = temp_.path() + "/settings.conf";
};

TEST_F(FileQueueCrashTest, AKilledHostLosesNothingAndResendsExactlyWhatFollowsItsDurableCursor) {
  std::vector<std::string> before;
  {
    wstest::HostProcess host(hostArguments());
    sendBatch(host, "before the kill", 100, before);
    host.signal(SIGKILL);
    EXPECT_EQ(host.wait(), 128 + SIGKILL);
  }
  // The cursor the killed process made durable last, and the records of its
  // file that follow it: those, and only those, are sent again.
  const std::vector<std::string> cursor =
      wstest::linesOf(wstest::readText(temp_.path() + "/logs/" + wsengine::kForwardCursorName));
  ASSERT_EQ(cursor.size(), 1u);
  const std::size_t space = cursor[0].find(' ');
  ASSERT_NE(space, std::string::npos) << cursor[0];
  const std::string file = wstest::readText(temp_.path() + "/logs/" + cursor[0].substr(0, space));
  const std::size_t offset = std::stoul(cursor[0].substr(space + 1));
  ASSERT_LE(offset, file.size());
  std::vector<std::string> resent;
  for (const std::string& line : wstest::linesOf(file.substr(offset))) {
    const std::string message = wstest::messageOf(line);
    if (std::find(before.begin(), before.end(), message) != before.end()) {
      resent.push_back(message);
    }
  }
  std::vector<std::string> after;
  {
    wstest::HostProcess host(hostArguments());
    sendBatch(host, "after the kill", 50, after);
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0) << host.err();
  }
  std::vector<std::string> expected = before;
  expected.insert(expected.end(), resent.begin(), resent.end());
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_THAT(othersOf(collector_.messages()), ElementsAreArray(expected));
  EXPECT_FALSE(collector_.sawBadFrame());
}

}  // namespace
