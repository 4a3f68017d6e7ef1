#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>

#include "records/record_line.h"
#include "records/utc_timestamp.h"

namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

system_clock::time_point at(std::int64_t micros) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(microseconds(micros)));
}

struct TimestampCase {
  std::int64_t micros;
  const char* text;
};

void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.text; }

class UtcTimestamp : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(UtcTimestamp, FormatsRfc3339WithMicroseconds) {
  wsengine::UtcTimestampFormatter formatter;
  EXPECT_EQ(formatter.format(at(GetParam().micros)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UtcTimestamp,
    ::testing::Values(TimestampCase{0, "1970-01-01T00:00:00.000000Z"},
                      TimestampCase{1, "1970-01-01T00:00:00.000001Z"},
                      TimestampCase{1798049602123456, "2026-12-23T18:13:22.123456Z"},
                      TimestampCase{951782400000000, "2000-02-29T00:00:00.000000Z"},
                      TimestampCase{4107542399999999, "2100-02-28T23:59:59.999999Z"},
                      TimestampCase{-1, "1969-12-31T23:59:59.999999Z"}));

TEST(UtcTimestampCache, EachSecondAndMicrosecondAfterAnotherIsRight) {
  // The cache holds one second's text: walking forwards, backwards and across
  // days must always give what a fresh formatter gives.
  wsengine::UtcTimestampFormatter cached;
  const std::int64_t base = 1798070399000000;  // 2026-12-23T23:59:59Z
  for (const std::int64_t step : std::initializer_list<std::int64_t>{
           0, 1, 999999, 1000000, 1000001, -5, 86400000000, 3, -86400000000}) {
    wsengine::UtcTimestampFormatter fresh;
    EXPECT_EQ(cached.format(at(base + step)), fresh.format(at(base + step))) << step;
  }
}

TEST(RecordLine, IsTimeSenderAndEscapedMessageOnOneLine) {
  wsengine::Record record;
  record.received = at(1798049602123456);
  record.sender = "127.0.0.1:51234";
  record.message = "<14>1 first\nsecond\\";
  EXPECT_EQ(wsengine::formatRecordLine(record),
            "2026-12-23T18:13:22.123456Z 127.0.0.1:51234 <14>1 first\\nsecond\\\\\n");
}

TEST(RecordLine, OwnRecordHasADashForItsSender) {
  wsengine::Record record;
  record.received = at(0);
  record.message = "own";
  record.own = true;
  EXPECT_EQ(wsengine::formatRecordLine(record), "1970-01-01T00:00:00.000000Z - own\n");
}

TEST(RecordLine, ParsesBackToTheOriginalParts) {
  wsengine::Record record;
  record.received = at(1798049602000001);
  record.sender = "[::1]:514";
  record.message = std::string("a b\0c\r\n\x7f\xe2\x82\xac", 10);
  const auto parsed = wsengine::parseRecordLine(wsengine::formatRecordLine(record));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->timestamp, "2026-12-23T18:13:22.000001Z");
  EXPECT_EQ(parsed->sender, "[::1]:514");
  EXPECT_EQ(parsed->message, record.message);
}

TEST(RecordLine, EmptyMessageStillMakesALine) {
  wsengine::Record record;
  record.received = at(0);
  record.sender = "10.0.0.1:9";
  const std::string line = wsengine::formatRecordLine(record);
  EXPECT_EQ(line, "1970-01-01T00:00:00.000000Z 10.0.0.1:9 \n");
  const auto parsed = wsengine::parseRecordLine(line);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->message, "");
}

TEST(RecordLine, RejectsLinesNotOfTheFormat) {
  for (const char* line :
       {"", "no timestamp at all", "1970-01-01T00:00:00.000000Z",
        "1970-01-01T00:00:00.000000Z  msg", "1970-01-01T00:00:00.000000Z s \\q"}) {
    EXPECT_EQ(wsengine::parseRecordLine(line), std::nullopt) << line;
  }
}

}  // namespace

namespace {

// Every byte value, alone and between others, comes back from its line as it was.
TEST(RecordLineInverse, EveryByteValueComesBackFromItsLine) {
  for (int value = 0; value < 256; ++value) {
    for (const std::string& around : {std::string(), std::string("a"), std::string("\\")}) {
      wsengine::Record record;
      record.received = at(1798049602000001);
      record.sender = "127.0.0.1:514";
      record.message = around;
      record.message += static_cast<char>(value);
      record.message += around;
      const std::string line = wsengine::formatRecordLine(record);
      ASSERT_EQ(line.find('\n'), line.size() - 1) << value;
      const auto parsed = wsengine::parseRecordLine(line);
      ASSERT_TRUE(parsed.has_value()) << value;
      EXPECT_EQ(parsed->message, record.message) << value;
    }
  }
}

struct TrickyMessage {
  const char* name;
  std::string message;
};

void PrintTo(const TrickyMessage& tricky, std::ostream* os) { *os << tricky.name; }

class RecordLineTricky : public testing::TestWithParam<TrickyMessage> {};

TEST_P(RecordLineTricky, ComesBackExactly) {
  for (const char* sender : {"", "[::1]:6514", "10.0.0.1:9"}) {
    wsengine::Record record;
    record.received = at(0);
    record.sender = sender;
    record.message = GetParam().message;
    const auto parsed = wsengine::parseRecordLine(wsengine::formatRecordLine(record));
    ASSERT_TRUE(parsed.has_value()) << sender;
    EXPECT_EQ(parsed->message, record.message) << sender;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordLineTricky,
    testing::Values(
        TrickyMessage{"Empty", ""}, TrickyMessage{"OneSpace", " "},
        TrickyMessage{"LeadingAndTrailingSpaces", "  a b  "}, TrickyMessage{"ADash", "-"},
        TrickyMessage{"LooksLikeALinePrefix", "2026-12-23T18:13:22.000001Z 1.2.3.4:5 inner"},
        TrickyMessage{"EscapesWrittenOut", "\\n\\r\\t\\0\\x01\\\\"},
        TrickyMessage{"TrailingBackslash", "ends in \\"}, TrickyMessage{"OnlyLineEnds", "\n\r\n\r"},
        TrickyMessage{"NulsAndDel", std::string("\0\0\x7f\0", 4)},
        TrickyMessage{"Utf8AndHighBytes", "\xe2\x82\xac \xff\xfe\x80"},
        TrickyMessage{"LongWithControls", std::string(70000, 'x') + "\x1b[0m\n"}),
    [](const testing::TestParamInfo<TrickyMessage>& row) { return row.param.name; });

}  // namespace
