#include "forward/unacked_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>

#include "sockets/stream_health.h"

namespace {

using wsengine::UnackedRecords;

// Three records of 10 bytes, then 5 bytes of a fourth cut short: 35 written.
UnackedRecords threeAndAHalf() {
  UnackedRecords records;
  records.connected();
  for (int i = 0; i < 3; ++i) {
    records.wrote(10);
    records.recordEnds();
  }
  records.wrote(5);
  return records;
}

struct BreakCase {
  const char* name;
  std::int64_t unacked;  // as the socket tells at the break
  std::uint64_t lost;
};

std::ostream& operator<<(std::ostream& out, const BreakCase& c) { return out << c.name; }

const BreakCase kBreaks[] = {
    {"AllAcknowledged", 0, 0},
    {"OnlyTheCutFrameUnacknowledged", 5, 0},
    {"OneByteOfTheLastWholeRecord", 6, 1},
    {"TheLastWholeRecord", 15, 1},
    {"AllButTheFirstByte", 34, 3},
    {"NothingAcknowledged", 35, 3},
    {"MoreThanWrittenCountsAll", 1000, 3},
    {"UnknownCountsAllHeld", -1, 3},
};

class UnackedRecordsBreakTest : public testing::TestWithParam<BreakCase> {};

TEST_P(UnackedRecordsBreakTest, CountsTheRecordsWithAByteNeverAcknowledged) {
  UnackedRecords records = threeAndAHalf();
  EXPECT_EQ(records.broke(GetParam().unacked), GetParam().lost);
  EXPECT_EQ(records.held(), 0u);
  // The next connection starts from nothing.
  records.wrote(10);
  records.recordEnds();
  EXPECT_EQ(records.broke(10), 1u);
}

INSTANTIATE_TEST_SUITE_P(Breaks, UnackedRecordsBreakTest, testing::ValuesIn(kBreaks),
                         [](const testing::TestParamInfo<BreakCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(UnackedRecordsTest, ForgetsWhatWasAcknowledgedAndKeepsTheRest) {
  UnackedRecords records = threeAndAHalf();
  records.acknowledged(-1);
  EXPECT_EQ(records.held(), 3u);
  records.acknowledged(20);
  EXPECT_EQ(records.held(), 2u);
  records.acknowledged(0);
  EXPECT_EQ(records.held(), 0u);
  EXPECT_EQ(records.broke(0), 0u);
}

struct TimesCase {
  const char* name;
  long long milliseconds;
  wsengine::net::DeadLinkTimes times;
};

std::ostream& operator<<(std::ostream& out, const TimesCase& c) { return out << c.name; }

const TimesCase kTimes[] = {
    {"DefaultTwentySeconds", 20000, {20, 10, 2, 5}},
    {"TwoSeconds", 2000, {2, 1, 1, 1}},
    {"BelowTwoSecondsIsTwo", 10, {2, 1, 1, 1}},
    {"PartSecondsRoundUp", 2001, {3, 1, 1, 2}},
    {"AMinute", 60000, {60, 30, 7, 4}},
    {"BeyondADayIsADay", 90000000, {86400, 43200, 10800, 4}},
};

class DeadLinkTimesTest : public testing::TestWithParam<TimesCase> {};

TEST_P(DeadLinkTimesTest, ProbingEndsWithinTheBound) {
  const wsengine::net::DeadLinkTimes t =
      wsengine::net::deadLinkTimes(std::chrono::milliseconds(GetParam().milliseconds));
  const wsengine::net::DeadLinkTimes& want = GetParam().times;
  EXPECT_EQ(t.boundSeconds, want.boundSeconds);
  EXPECT_EQ(t.idleSeconds, want.idleSeconds);
  EXPECT_EQ(t.intervalSeconds, want.intervalSeconds);
  EXPECT_EQ(t.probes, want.probes);
  EXPECT_LE(t.idleSeconds + t.probes * t.intervalSeconds, t.boundSeconds);
  EXPECT_GE(t.probes, 1);
}

INSTANTIATE_TEST_SUITE_P(Bounds, DeadLinkTimesTest, testing::ValuesIn(kTimes),
                         [](const testing::TestParamInfo<TimesCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
