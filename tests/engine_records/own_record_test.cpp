#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <regex>
#include <string>

#include "records/own_record.h"
#include "records/utc_timestamp.h"

namespace {

using ::testing::MatchesRegex;

// <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID SD MSG
const char* const kRfc5424 =
    "<([0-9]+)>1 ([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z) "
    "([!-~]+) wirescribe ([0-9]+) ([!-~]+) - (.*)";

struct Parts {
  std::string pri, timestamp, host, procid, msgid, text;
};

Parts parts(const std::string& message) {
  std::smatch m;
  if (!std::regex_match(message, m, std::regex(kRfc5424))) return {};
  return {m[1], m[2], m[3], m[4], m[5], m[6]};
}

TEST(OwnRecord, IsAnRfc5424MessageOfTheEnginesOwnAppName) {
  const auto before = std::chrono::system_clock::now();
  const wsengine::Record record = wsengine::makeOwnRecord("rotate", "rotated to x.log");
  const auto after = std::chrono::system_clock::now();
  EXPECT_TRUE(record.own);
  EXPECT_EQ(record.sender, "");
  EXPECT_GE(record.received, before);
  EXPECT_LE(record.received, after);
  const Parts p = parts(record.message);
  EXPECT_EQ(p.pri, "46");  // facility syslog (5), severity info (6)
  EXPECT_EQ(p.msgid, "rotate");
  EXPECT_EQ(p.text, "rotated to x.log");
  EXPECT_FALSE(p.host.empty());
  EXPECT_FALSE(p.procid.empty());
  EXPECT_THAT(record.message, MatchesRegex(".*wirescribe.*"));
}

struct SeverityCase {
  const char* msgid;
  const char* pri;
};

void PrintTo(const SeverityCase& c, std::ostream* os) { *os << c.msgid; }

class OwnRecordSeverity : public ::testing::TestWithParam<SeverityCase> {};

TEST_P(OwnRecordSeverity, FollowsTheMsgid) {
  EXPECT_EQ(parts(wsengine::makeOwnRecord(GetParam().msgid, "t").message).pri, GetParam().pri);
}

INSTANTIATE_TEST_SUITE_P(Table, OwnRecordSeverity,
                         ::testing::Values(SeverityCase{"start", "46"}, SeverityCase{"stop", "46"},
                                           SeverityCase{"rotate", "46"},
                                           SeverityCase{"recover", "46"},
                                           SeverityCase{"error", "43"}));

TEST(OwnRecord, GivenSeverityCounts) {
  EXPECT_EQ(parts(wsengine::makeOwnRecord("start", "t", wsengine::Severity::Warning).message).pri,
            "44");
}

TEST(OwnRecord, MsgidIsMadeAValidHeaderField) {
  EXPECT_EQ(parts(wsengine::makeOwnRecord("two words", "t").message).msgid, "two_words");
  EXPECT_EQ(parts(wsengine::makeOwnRecord("", "t").message).msgid, "-");
  EXPECT_EQ(parts(wsengine::makeOwnRecord(std::string(40, 'm'), "t").message).msgid,
            std::string(32, 'm'));
}

TEST(OwnRecord, TimestampIsTheRecordsReceiveTime) {
  const wsengine::Record record = wsengine::makeOwnRecord("stop", "t");
  wsengine::UtcTimestampFormatter formatter;
  EXPECT_EQ(parts(record.message).timestamp, formatter.format(record.received));
}

}  // namespace
