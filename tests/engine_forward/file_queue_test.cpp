// The shipped engine library forwarding from its log files (-dir): what it
// received while the collector was down arrives once it is up, in order,
// across stops and new runs of the engine; retention that deletes a file not
// yet sent is counted and reported once. Runs on Windows (under wine) too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/engine_library.h"
#include "support/eventually.h"
#include "support/log_files.h"
#include "support/loopback_receiver.h"
#include "support/temp_directory.h"
#include "support/test_clients.h"

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

constexpr std::chrono::seconds kArrival{30};

// The messages of a collector that are not the engine's own records.
std::vector<std::string> othersOf(const std::vector<std::string>& messages) {
  std::vector<std::string> others;
  for (const std::string& message : messages) {
    if (message.find(" wirescribe ") == std::string::npos) others.push_back(message);
  }
  return others;
}

std::size_t countIn(const std::vector<std::string>& lines, const std::string& text) {
  std::size_t count = 0;
  for (const std::string& line : lines) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

class FileQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    wstest::startTestNetwork();
    wstest::setEnvironment("WIRESCRIBE_LISTEN", "udp://127.0.0.1:0");
    wstest::setEnvironment("WIRESCRIBE_FORWARD_TRANSPORT", "tcp");
    // A stop with the collector down gives up its drain soon.
    wstest::setEnvironment("WIRESCRIBE_FORWARD_DRAIN_MS", "200");
  }
  void TearDown() override {
    for (const char* name :
         {"WIRESCRIBE_FORWARD_DRAIN_MS", "WIRESCRIBE_RESTART_GRACE_MS", "WIRESCRIBE_COMPRESS",
          "WIRESCRIBE_FILE_SIZE", "WIRESCRIBE_FORWARD_TRANSPORT"}) {
      wstest::clearEnvironment(name);
    }
  }

  std::vector<std::string> arguments(int collectorPort) const {
    return {"-ml",      "-keep",     "-fwdport", std::to_string(collectorPort),
            "-fwdhost", "127.0.0.1", "-dir",     logs_};
  }

  // Sends `count` datagrams named `batch` and waits until the files hold them.
  void sendBatch(wstest::EngineLibrary& engine, const std::string& batch, int count,
                 std::vector<std::string>& sent) {
    const std::uint16_t port = engine.listeningPort("udp");
    ASSERT_NE(port, 0) << engine.reports();
    wstest::UdpClient client(port);
    for (int i = 0; i < count; ++i) {
      sent.push_back("<14>1 2026-12-24T12:00:00Z host-a app-b - - - " + batch + " " +
                     std::to_string(i));
      ASSERT_TRUE(client.send(sent.back()));
    }
    const std::string last = sent.back();
    ASSERT_TRUE(
        wstest::eventually([&] { return countIn(wstest::logLines(logs_), last) == 1; }, kArrival))
        << engine.reports();
  }

  wstest::TempDirectory dir_;
  const std::string logs_ = dir_.file("logs");
};

// How the engine goes from the first batch to the second while the collector is down.
enum class Between { Nothing, StopAndStart, RestartWithinGrace };

struct Outage {
  const char* name;
  Between between;
  // Small files compressed once closed: the next run reads them as .gz.
  bool compressed = false;
};

// Printed by its name in test output.
void PrintTo(const Outage& outage, std::ostream* os) { *os << outage.name; }

class FileQueueOutageTest : public FileQueueTest, public testing::WithParamInterface<Outage> {};

TEST_P(FileQueueOutageTest, EveryRecordArrivesOnceInOrderWhenTheCollectorComesUp) {
  // Without a grace the stop ends the forwarder and the start makes a new one
  // from the cursor; within it the next run takes the forwarder over.
  wstest::setEnvironment("WIRESCRIBE_RESTART_GRACE_MS",
                         GetParam().between == Between::RestartWithinGrace ? "10000" : "0");
  if (GetParam().compressed) {
    wstest::setEnvironment("WIRESCRIBE_COMPRESS", "1");
    wstest::setEnvironment("WIRESCRIBE_FILE_SIZE", "4096");
  }
  wstest::LoopbackReceiver collector(wstest::LoopbackReceiver::Down{});
  wstest::EngineLibrary engine(dir_.path());
  engine.setParameters(arguments(collector.port()));
  ASSERT_EQ(engine.start(), 0) << engine.reports();
  std::vector<std::string> sent;
  sendBatch(engine, "first", 300, sent);
  if (GetParam().compressed) {
    ASSERT_TRUE(wstest::eventually(
        [&] {
          const std::vector<std::string> files = wstest::logFiles(logs_);
          return std::count_if(files.begin(), files.end(), [](const std::string& file) {
                   return file.size() > 3 && file.compare(file.size() - 3, 3, ".gz") == 0;
                 }) >= 3;
        },
        kArrival))
        << engine.reports();
  }
  if (GetParam().between != Between::Nothing) {
    engine.stop();
    EXPECT_EQ(engine.exitCode(), 0) << engine.reports();
    ASSERT_EQ(engine.start(), 0) << engine.reports();
  }
  sendBatch(engine, "second", 300, sent);
  collector.listen();
  ASSERT_TRUE(
      wstest::eventually([&] { return othersOf(collector.messages()).size() >= 600; }, kArrival))
      << othersOf(collector.messages()).size() << " of 600; " << engine.reports();
  engine.stop();
  EXPECT_EQ(engine.exitCode(), 0);
  EXPECT_THAT(othersOf(collector.messages()), ElementsAreArray(sent));
  EXPECT_FALSE(collector.sawBadFrame());
  EXPECT_THAT(engine.reports(), HasSubstr("reading the records from the log files"));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FileQueueOutageTest,
    testing::Values(Outage{"WithinOneRun", Between::Nothing},
                    Outage{"AcrossAStopAndAStart", Between::StopAndStart},
                    Outage{"AcrossARestartWithinTheGrace", Between::RestartWithinGrace},
                    Outage{"AcrossAStopAndAStartFromCompressedFiles", Between::StopAndStart, true}),
    [](const testing::TestParamInfo<Outage>& row) { return row.param.name; });

TEST_F(FileQueueTest, AStartGoesOnFromTheCursorOfTheRunBefore) {
  // No grace: each run's forwarder ends at its stop.
  wstest::setEnvironment("WIRESCRIBE_RESTART_GRACE_MS", "0");
  wstest::LoopbackReceiver collector(wsengine::ForwardTransport::Tcp);
  std::vector<std::string> sent;
  {
    wstest::EngineLibrary engine(dir_.path());
    engine.setParameters(arguments(collector.port()));
    ASSERT_EQ(engine.start(), 0) << engine.reports();
    sendBatch(engine, "before", 50, sent);
    ASSERT_TRUE(
        wstest::eventually([&] { return othersOf(collector.messages()).size() >= 50; }, kArrival));
    engine.stop();
  }
  {
    // A library loaded afresh, as a new process would: only the cursor
    // in the directory says where forwarding had got to.
    wstest::EngineLibrary engine(dir_.path());
    engine.setParameters(arguments(collector.port()));
    ASSERT_EQ(engine.start(), 0) << engine.reports();
    sendBatch(engine, "after", 50, sent);
    ASSERT_TRUE(
        wstest::eventually([&] { return othersOf(collector.messages()).size() >= 100; }, kArrival))
        << engine.reports();
    engine.stop();
    EXPECT_THAT(engine.reports(), HasSubstr("going on from"));
  }
  EXPECT_THAT(othersOf(collector.messages()), ElementsAreArray(sent));
  // The first run's stop record, sent within its drain or else by the next
  // run from the cursor, arrives once, before what the next run received.
  const std::vector<std::string> messages = collector.messages();
  const auto firstAfter = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.find(" after 0") != std::string::npos;
  });
  EXPECT_EQ(countIn(std::vector<std::string>(messages.begin(), firstAfter), "engine stopped"), 1u);
}

TEST_F(FileQueueTest, RetentionDeletingFilesNotYetSentIsCountedAndReportedOnce) {
  wstest::setEnvironment("WIRESCRIBE_RESTART_GRACE_MS", "0");
  wstest::LoopbackReceiver collector(wstest::LoopbackReceiver::Down{});
  std::vector<std::string> sent;
  wstest::EngineLibrary engine(dir_.path());
  // A run that forwards to a collector that is down leaves its cursor at
  // its start.
  engine.setParameters(arguments(collector.port()));
  ASSERT_EQ(engine.start(), 0) << engine.reports();
  sendBatch(engine, "unsent", 20, sent);
  engine.stop();
  // A run that does not forward writes small files, at most two kept:
  // retention deletes the cursor's file and the files after it.
  wstest::setEnvironment("WIRESCRIBE_FILE_SIZE", "4096");
  engine.setParameters({"-ml", "-keep", "-files", "2", "-dir", logs_});
  ASSERT_EQ(engine.start(), 0) << engine.reports();
  sendBatch(engine, "kept-or-not", 400, sent);
  engine.stop();
  // The next run that forwards finds them gone.
  collector.listen();
  std::vector<std::string> parameters = arguments(collector.port());
  parameters.insert(parameters.end(), {"-files", "2"});
  engine.setParameters(parameters);
  ASSERT_EQ(engine.start(), 0) << engine.reports();
  std::vector<std::string> last;
  sendBatch(engine, "last", 1, last);
  ASSERT_TRUE(
      wstest::eventually([&] { return countIn(collector.messages(), last[0]) == 1; }, kArrival))
      << engine.reports();
  engine.stop();
  sent.push_back(last[0]);
  const std::vector<std::string> received = othersOf(collector.messages());
  EXPECT_LT(received.size(), sent.size());
  // What arrives is the newest of what was sent, in order, each once.
  const std::vector<std::string> newest(sent.end() - static_cast<std::ptrdiff_t>(received.size()),
                                        sent.end());
  EXPECT_THAT(received, ElementsAreArray(newest));
  const std::string reports = engine.reports();
  EXPECT_THAT(reports, HasSubstr("names a file that is no longer there"));
  const std::string said = "before every record in them was sent";
  const std::size_t first = reports.find(said);
  ASSERT_NE(first, std::string::npos) << reports;
  EXPECT_EQ(reports.find(said, first + 1), std::string::npos) << reports;
  std::string stop;
  for (const std::string& line : wstest::logLines(logs_)) {
    if (line.find("engine stopped") != std::string::npos) stop = line;
  }
  EXPECT_THAT(stop, HasSubstr(", unsent files deleted "));
}

}  // namespace
