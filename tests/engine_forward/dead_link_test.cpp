// A collector that vanishes without a word: nftables drops every packet to
// and from it for a minute, then lets them through again. The forwarder
// finds the dead link within its bound (WIRESCRIBE_FORWARD_DEAD_LINK_MS),
// connects again once the link heals, and every record is either delivered
// or counted: plain TCP cannot send again what the kernel held when the link
// died, and says how many those were (lost on a broken connection). RELP,
// from memory or from the log files, loses none.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "forward/forwarder.h"
#include "records/log_file_name.h"
#include "records/record_line.h"
#include "support/collector_link.h"
#include "support/report_log.h"
#include "support/temp_directory.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using wsengine::ForwardTransport;
using wstest::CollectorLink;

constexpr seconds kCut{60};
// A record every 20 ms while the test runs: 50 a second.
constexpr milliseconds kPace{20};
constexpr seconds kArrival{30};

struct DeadLinkCase {
  const char* name;
  ForwardTransport transport;
  // True where the transport keeps what the collector has not confirmed and
  // sends it again: then nothing may be missing. Plain TCP cannot.
  bool promisesNoLoss;
  // The records reach the forwarder through a log file it reads (the file
  // queue), as with -dir, rather than in memory.
  bool fromTheFiles = false;
};

std::ostream& operator<<(std::ostream& out, const DeadLinkCase& c) { return out << c.name; }

const DeadLinkCase kCases[] = {
    {"TcpWithTheMemoryQueue", ForwardTransport::Tcp, false},
    {"RelpWithTheMemoryQueue", ForwardTransport::Relp, true},
    {"RelpWithTheFileQueue", ForwardTransport::Relp, true, true},
};

std::string numbered(int number) {
  return "<165>1 2026-12-22T18:00:00.000Z host-a app-b - - - record " + std::to_string(number);
}

// The number at the end of a message made by numbered(); -1 when none.
int numberOf(const std::string& message) {
  const std::size_t space = message.rfind(' ');
  if (space == std::string::npos || space + 1 >= message.size()) return -1;
  try {
    return std::stoi(message.substr(space + 1));
  } catch (...) {
    return -1;
  }
}

double secondsSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string cutAndHeal(CollectorLink& link, const DeadLinkCase& row) {
  wstest::ReportLog log;
  wsengine::ForwardSettings settings;
  settings.transport = row.transport;
  settings.drainTime = seconds(5);
  // With the file queue, one log file that the test writes as the writer
  // would: whole lines, each flushed as it is given.
  const wstest::TempDirectory files;
  std::ofstream logFile;
  if (row.fromTheFiles) {
    settings.queueDirectory = files.path();
    wsengine::LogFileName name;
    name.startedMicros = 1'798'000'000'000'000;
    name.sequence = 1;
    logFile.open(std::filesystem::u8path(files.path()) / wsengine::formatLogFileName(name),
                 std::ios::binary);
    if (!logFile) return "no log file for the file queue";
  }
  wsengine::Forwarder forwarder(CollectorLink::kCollectorAddress, CollectorLink::kCollectorPort,
                                settings, log.path());
  if (forwarder.start() != 0) return "the forwarder did not start";
  int next = 0;
  const auto give = [&] {
    wsengine::Record record;
    record.received = std::chrono::system_clock::now();
    record.sender = "192.0.2.1:40000";
    record.message = numbered(next++);
    if (row.fromTheFiles) logFile << wsengine::formatRecordLine(record) << std::flush;
    forwarder.accept(record);
  };
  std::string why;
  const auto arrived = [&](std::size_t wanted) {
    const auto giveUp = Clock::now() + kArrival;
    while (Clock::now() < giveUp) {
      if (link.collected(why).size() >= wanted) return true;
      if (!why.empty()) return false;
      give();
      std::this_thread::sleep_for(kPace);
    }
    return false;
  };
  for (int i = 0; i < 100; ++i) give();
  if (!arrived(100)) return "the first records did not arrive over the link " + why;

  if (std::string cut = link.cut(); !cut.empty()) return cut;
  const auto cutAt = Clock::now();
  Clock::time_point noticedAt{};
  // Records go on coming while the link is cut; the forwarder must find it dead.
  while (Clock::now() - cutAt < kCut) {
    give();
    if (noticedAt == Clock::time_point{} && !log.containing("reconnecting").empty()) {
      noticedAt = Clock::now();
    }
    std::this_thread::sleep_for(kPace);
  }
  if (std::string heal = link.heal(); !heal.empty()) return heal;
  const auto healAt = Clock::now();
  if (noticedAt == Clock::time_point{}) {
    return "the dead link was not found in the " + std::to_string(kCut.count()) +
           " s it was cut (bound " + std::to_string(settings.deadLink.count()) + " ms)";
  }
  const std::string again = std::string("connected to ") + CollectorLink::kCollectorAddress + ":" +
                            std::to_string(CollectorLink::kCollectorPort) + " again";
  Clock::time_point reconnectedAt{};
  for (const auto giveUp = Clock::now() + kArrival; Clock::now() < giveUp;) {
    give();
    if (!log.containing(again).empty()) {
      reconnectedAt = Clock::now();
      break;
    }
    std::this_thread::sleep_for(kPace);
  }
  if (reconnectedAt == Clock::time_point{}) return "no connection once the link healed";
  // The last record given arrives: everything queued meanwhile was sent.
  const int last = next - 1;
  bool lastArrived = false;
  std::vector<std::string> messages;
  for (const auto giveUp = Clock::now() + kArrival; Clock::now() < giveUp && !lastArrived;) {
    messages = link.collected(why);
    lastArrived = !messages.empty() && numberOf(messages.back()) == last;
    if (!lastArrived) std::this_thread::sleep_for(milliseconds(200));
  }
  forwarder.stop();
  if (!lastArrived) return "the records queued while the link was cut did not arrive " + why;
  const wsengine::ForwardCounters c = forwarder.counters();

  std::set<int> seen;
  std::uint64_t twice = 0;
  for (const std::string& message : messages) {
    const int number = numberOf(message);
    if (number < 0 || number > last) return "a message that was never given: " + message;
    if (!seen.insert(number).second) ++twice;
  }
  // A transport that sends again may deliver twice what the collector took
  // but whose acknowledgement the cut swallowed; never more than it resent.
  if (twice > c.resent) {
    return std::to_string(twice) + " records arrived twice, " + std::to_string(c.resent) +
           " were sent again";
  }
  const std::uint64_t given = static_cast<std::uint64_t>(next);
  const std::uint64_t missing = given - seen.size();
  std::printf(
      "dead link found %.1f s after the cut (bound %lld ms), connected again %.1f s after the "
      "heal; given %llu, handed to the kernel %llu, delivered %zu, missing %llu, counted lost on "
      "a broken connection %llu, resent %llu, arrived twice %llu\n",
      secondsSince(cutAt, noticedAt), static_cast<long long>(settings.deadLink.count()),
      secondsSince(healAt, reconnectedAt), static_cast<unsigned long long>(given),
      static_cast<unsigned long long>(c.forwarded), seen.size(),
      static_cast<unsigned long long>(missing),
      static_cast<unsigned long long>(c.lostBrokenConnection),
      static_cast<unsigned long long>(c.resent), static_cast<unsigned long long>(twice));
  (void)std::fflush(stdout);
  if (c.accepted != given || c.forwarded != given || c.queued != 0) {
    return "every record given should have been handed on once: accepted " +
           std::to_string(c.accepted) + ", forwarded " + std::to_string(c.forwarded) + ", queued " +
           std::to_string(c.queued);
  }
  if (missing > c.lostBrokenConnection) {
    return std::to_string(missing) + " records missing, but only " +
           std::to_string(c.lostBrokenConnection) + " counted lost on a broken connection";
  }
  if (row.promisesNoLoss && missing != 0) {
    return std::to_string(missing) + " records missing on a transport that sends again";
  }
  return {};
}

class DeadLinkTest : public testing::TestWithParam<DeadLinkCase> {};

TEST_P(DeadLinkTest, ACollectorSilentForAMinuteIsFoundDeadAndReachedAgainOnceItHeals) {
  const wstest::IsolatedResult result = wstest::withCollectorLink(
      200, [](CollectorLink& link) { return cutAndHeal(link, GetParam()); }, GetParam().transport);
  if (result.code == 2) GTEST_SKIP() << result.output;
  EXPECT_EQ(result.code, 0) << result.output;
  std::printf("%s", result.output.c_str());
}

INSTANTIATE_TEST_SUITE_P(Transports, DeadLinkTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DeadLinkCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
