// The shipped engine library forwarding from its log files (-dir): what it
// received while the collector was down arrives once it is up, in order,
// across stops and new runs of the engine; retention that deletes a file not
// yet sent is counted and reported once; a full disk forwards what the files
// hold. Runs on Windows (under wine) too, but for the full disk (a tmpfs of
// the test's own, Linux's).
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

#if defined(__linux__)
#include <sys/mount.h>

#include <filesystem>
#include <fstream>

#include "support/mount_namespace.h"
#endif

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

#if defined(__linux__)
// Sends `count` datagrams named `batch` from `client`, adding them to `sent`.
void sendNamed(wstest::UdpClient& client, const std::string& batch, int count,
               std::vector<std::string>& sent) {
  for (int i = 0; i < count; ++i) {
    sent.push_back("<14>1 2026-12-24T12:00:00Z host-a app-b - - - " + batch + " " +
                   std::to_string(i));
    (void)client.send(sent.back());
  }
}

// The messages of the records in the files that are not the engine's own.
std::vector<std::string> messagesInFiles(const std::string& logs) {
  std::vector<std::string> messages;
  for (const std::string& line : wstest::logLines(logs))
    messages.push_back(wstest::messageOf(line));
  return othersOf(messages);
}

// Fills the file system of `path` with a file there; false when it never filled.
bool fillTheDisk(const std::filesystem::path& path) {
  std::ofstream filler(path, std::ios::binary);
  const std::string chunk(4096, 'f');
  for (int i = 0; i < 4096; ++i) {
    filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    filler.flush();
    if (!filler) return true;
  }
  return false;
}

// The body of the full-disk test, in the child that mounted a small tmpfs on
// the test's directory; "" when every expectation held, else what failed.
std::string forwardThroughAFullDisk(const std::string& logs, const std::string& reportsAt,
                                    const std::vector<std::string>& arguments,
                                    wstest::LoopbackReceiver& collector) {
  const std::filesystem::path filler = std::filesystem::path(logs).parent_path() / "filler";
  wstest::EngineLibrary engine(reportsAt);
  engine.setParameters(arguments);
  if (engine.start() != 0) return "the engine did not start: " + engine.reports();
  const std::uint16_t port = engine.listeningPort("udp");
  if (port == 0) return "no UDP port: " + engine.reports();
  wstest::UdpClient client(port);
  std::vector<std::string> sent;
  // While the collector is down the records wait in the files; then the
  // disk fills and the collector comes up.
  sendNamed(client, "before", 300, sent);
  const std::string lastBefore = sent.back();
  if (!wstest::eventually([&] { return countIn(messagesInFiles(logs), lastBefore) == 1; },
                          kArrival)) {
    return "the first records did not reach the files: " + engine.reports();
  }
  if (!fillTheDisk(filler)) return "the tmpfs did not fill";
  collector.listen();
  if (!wstest::eventually([&] { return othersOf(collector.messages()).size() >= 300; }, kArrival)) {
    return "what the files held did not arrive with the disk full: " + engine.reports();
  }
  // Forwarding went on; the cursor could not be written, and says so.
  if (!wstest::eventually([&] {
        return engine.reports().find("cannot write the cursor file") != std::string::npos;
      })) {
    return "no report of the cursor file that cannot be written: " + engine.reports();
  }
  // Records that find the disk full are dropped by the writer: not in the
  // files, not forwarded.
  sendNamed(client, "while-full", 100, sent);
  if (!wstest::eventually(
          [&] { return engine.reports().find("cannot write log records") != std::string::npos; })) {
    return "the writer did not report the full disk: " + engine.reports();
  }
  std::filesystem::remove(filler);
  // Writing resumes at the writer's next try; one record at a time until it has.
  int probe = 0;
  for (; probe < 100; ++probe) {
    sendNamed(client, "after-" + std::to_string(probe), 1, sent);
    const std::string last = sent.back();
    if (wstest::eventually([&] { return countIn(messagesInFiles(logs), last) == 1; },
                           std::chrono::milliseconds(100))) {
      break;
    }
  }
  if (probe == 100) return "writing did not resume: " + engine.reports();
  sendNamed(client, "after-resumed", 50, sent);
  const std::string last = sent.back();
  if (!wstest::eventually([&] { return countIn(collector.messages(), last) == 1; }, kArrival)) {
    return "the records after the full disk did not arrive: " + engine.reports();
  }
  if (!wstest::eventually([&] {
        return engine.reports().find("the cursor file is written again") != std::string::npos;
      })) {
    return "no report that the cursor file is written again: " + engine.reports();
  }
  engine.stop();
  const std::vector<std::string> inFiles = messagesInFiles(logs);
  const std::vector<std::string> received = othersOf(collector.messages());
  if (received != inFiles) {
    return "the collector got " + std::to_string(received.size()) + " records, the files hold " +
           std::to_string(inFiles.size());
  }
  if (inFiles.size() >= sent.size()) return "no record was dropped while the disk was full";
  const std::string reports = engine.reports();
  const std::string said = "cannot write the cursor file";
  if (reports.find(said, reports.find(said) + 1) != std::string::npos) {
    return "the cursor file was reported more than once: " + reports;
  }
  return "";
}
#endif

// A disk that fills while records wait to be forwarded: forwarding goes on
// with everything the files hold, the cursor that cannot be written is
// reported once, what the writer dropped is not forwarded, and once there
// is room the collector has exactly what the files hold.
TEST_F(FileQueueTest, AFullDiskForwardsWhatTheFilesHoldAndReportsTheCursorOnce) {
#if !defined(__linux__)
  GTEST_SKIP() << "a tmpfs in a mount namespace of the test's own is Linux's";
#else
  wstest::setEnvironment("WIRESCRIBE_RESTART_GRACE_MS", "0");
  const wstest::TempDirectory reportsAt;  // not on the tmpfs
  const std::string mountPoint = dir_.path();
  const wstest::ChildResult child = wstest::inOwnMountNamespace([&]() -> std::string {
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=512k") != 0) {
      return "skip: this process may not mount a tmpfs";
    }
    std::string problem;
    {
      wstest::LoopbackReceiver collector(wstest::LoopbackReceiver::Down{});
      problem =
          forwardThroughAFullDisk(logs_, reportsAt.path(), arguments(collector.port()), collector);
    }
    (void)umount2(mountPoint.c_str(), MNT_DETACH);
    return problem;
  });
  if (child.code == 2) GTEST_SKIP() << child.output;
  EXPECT_EQ(child.code, 0) << child.output;
#endif
}

}  // namespace
