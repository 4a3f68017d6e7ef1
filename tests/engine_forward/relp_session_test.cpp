// The forwarder's RELP session against a collector of the test's own that
// misbehaves as its script says: records leave the queue only once
// acknowledged, each one is acknowledged once, and whatever ended a session
// early is reported and the unacknowledged records are sent again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "forward/forwarder.h"
#include "support/relp_peer.h"
#include "support/report_log.h"

namespace {

using std::chrono::milliseconds;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::Not;
using wsengine::Forwarder;
using wsengine::ForwardSettings;
using wsengine::ForwardTransport;
using wstest::RelpPeer;
using Then = wstest::RelpSessionScript::Then;

constexpr milliseconds kArrival{30000};
constexpr std::size_t kCount = 200;

struct SessionRow {
  const char* name;
  std::vector<wstest::RelpSessionScript> script;
  const char* report;   // a report the forwarder must make; empty: none expected
  std::size_t refused;  // records the collector refuses
  bool sessionCut;      // the first session ends with records unanswered
  bool inOrder;         // answers come in the order of the records
};

void PrintTo(const SessionRow& row, std::ostream* os) { *os << row.name; }

class RelpSessionTest : public testing::TestWithParam<SessionRow> {
 protected:
  wstest::ReportLog log_;
};

TEST_P(RelpSessionTest, EveryRecordIsAcknowledgedOnceAndTheUnansweredAreSentAgain) {
  const SessionRow& row = GetParam();
  RelpPeer peer(row.script);
  ForwardSettings settings;
  settings.transport = ForwardTransport::Relp;
  settings.relpAckTimeout = milliseconds(300);
  Forwarder forwarder("127.0.0.1", peer.port(), settings, log_.path());
  std::vector<std::string> records;
  for (std::size_t i = 0; i < kCount; ++i) {
    records.push_back("<14>1 - host app - - - record " + std::to_string(i));
    wsengine::Record record;
    record.message = records.back();
    forwarder.accept(record);
  }
  ASSERT_EQ(forwarder.start(), 0);
  ASSERT_TRUE(peer.waitForAcknowledged(kCount - row.refused, kArrival))
      << peer.acknowledged().size();
  // The forwarder counts what was acknowledged before the queue is empty.
  const auto giveUp = std::chrono::steady_clock::now() + kArrival;
  while (forwarder.counters().queued != 0 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  forwarder.stop();

  std::vector<std::string> acknowledged = peer.acknowledged();
  std::vector<std::string> expected = records;
  if (row.refused != 0)
    expected.erase(expected.begin() + static_cast<long>(row.script[0].answered));
  if (!row.inOrder) {
    std::sort(acknowledged.begin(), acknowledged.end());
    std::sort(expected.begin(), expected.end());
  }
  // Once each: an acknowledged record is never sent again.
  EXPECT_THAT(acknowledged, ElementsAreArray(expected));

  std::map<std::string, int> times;
  for (const auto& session : peer.sessions()) {
    for (const std::string& record : session) ++times[record];
  }
  std::uint64_t duplicates = 0;
  for (const auto& [record, count] : times) duplicates += static_cast<std::uint64_t>(count - 1);
  const auto counters = forwarder.counters();
  EXPECT_EQ(counters.acknowledged, kCount - row.refused);
  EXPECT_EQ(counters.forwarded, kCount - row.refused);
  EXPECT_EQ(counters.droppedSendError, row.refused);
  EXPECT_EQ(counters.droppedAtStop, 0u);
  EXPECT_EQ(counters.queued, 0u);
  EXPECT_LE(duplicates, counters.resent);
  if (row.sessionCut) {
    EXPECT_GT(counters.resent, 0u);
    EXPECT_GE(peer.sessions().size(), 2u);
  } else {
    EXPECT_EQ(counters.resent, 0u);
    EXPECT_EQ(duplicates, 0u);
  }
  if (*row.report != '\0') {
    EXPECT_THAT(log_.containing(row.report), Not(IsEmpty()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, RelpSessionTest,
    testing::Values(
        SessionRow{"AllAnswered", {}, "", 0, false, true},
        SessionRow{"ClosedAfterFifty",
                   {{50, Then::Close}},
                   // Closed or reset, as the kernel has it with records unread.
                   "; reconnecting to send the unacknowledged records again",
                   0,
                   true,
                   true},
        SessionRow{"SilentAfterFifty", {{50, Then::Silent}}, "no answer for 300 ms", 0, true, true},
        SessionRow{"NotRelpAfterFifty", {{50, Then::Garbage}}, "what is not RELP", 0, true, true},
        SessionRow{
            "ServerCloseAfterFifty", {{50, Then::ServerClose}}, "serverclose", 0, true, true},
        SessionRow{"RefusesOne",
                   {{10, Then::RefuseNext}},
                   "the collector refused a record with code 500",
                   1,
                   false,
                   true},
        SessionRow{"AnswersInReverse", {{4, Then::Reverse}}, "", 0, false, false},
        SessionRow{"RefusesTheSession",
                   {{0, Then::RefuseOpen}},
                   "the collector refused the session",
                   0,
                   false,
                   true}),
    [](const testing::TestParamInfo<SessionRow>& row) { return std::string(row.param.name); });

}  // namespace
