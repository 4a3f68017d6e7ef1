#include "forward/sender_mark.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "records/utc_timestamp.h"

namespace {

struct MarkCase {
  const char* name;
  const char* message;
  const char* sender;
  // What is forwarded; nullptr: the message byte for byte.
  const char* marked;
};

std::ostream& operator<<(std::ostream& out, const MarkCase& c) { return out << c.name; }

// 2026-12-04T07:08:09Z, a one-digit day: RFC 3164 pads it with a space.
std::chrono::system_clock::time_point received() {
  const wsengine::CivilTime civil{2026, 12, 4, 7, 8, 9, 0};
  return std::chrono::system_clock::time_point(
      std::chrono::microseconds(wsengine::unixMicrosFromCivil(civil)));
}

const MarkCase kCases[] = {
    {"Rfc5424NilHostnameGetsTheSendersIp", "<165>1 2026-12-22T18:00:00.000Z - app 42 id - hello",
     "10.1.2.3:51234", "<165>1 2026-12-22T18:00:00.000Z 10.1.2.3 app 42 id - hello"},
    {"Rfc5424NilHostnameAndNilTimestamp", "<13>1 - - app - - - hi", "10.1.2.3:514",
     "<13>1 - 10.1.2.3 app - - - hi"},
    {"Rfc5424NilHostnameGetsAnIpv6SendersIpWithoutBrackets", "<13>1 - - app - - - hi",
     "[2001:db8::7]:514", "<13>1 - 2001:db8::7 app - - - hi"},
    {"Rfc5424WithAHostnameIsUnchanged", "<165>1 2026-12-22T18:00:00.000Z plc7 app - - - hi",
     "10.1.2.3:514", nullptr},
    {"Rfc5424HostnameStartingWithADashIsUnchanged", "<13>1 - -plc app - - - hi", "10.1.2.3:514",
     nullptr},
    {"Rfc5424EndingAtTheNilHostnameIsUnchanged", "<13>1 - -", "10.1.2.3:514", nullptr},
    {"Rfc3164TimestampThenTagGetsTheIpBeforeTheTag", "<34>Oct 11 22:14:15 su: 'su root' failed",
     "10.1.2.3:514", "<34>Oct 11 22:14:15 10.1.2.3 su: 'su root' failed"},
    {"Rfc3164TimestampThenTagWithPid", "<34>Oct  1 02:04:05 sshd[4242]: accepted", "10.1.2.3:514",
     "<34>Oct  1 02:04:05 10.1.2.3 sshd[4242]: accepted"},
    {"Rfc3164WithAHostnameIsUnchanged", "<34>Oct 11 22:14:15 mymachine su: failed", "10.1.2.3:514",
     nullptr},
    {"Rfc3164WordAfterTheTimestampMayBeAHostnameUnchanged", "<34>Oct 11 22:14:15 hello world",
     "10.1.2.3:514", nullptr},
    {"Rfc3164Ipv6HostnameIsUnchanged", "<34>Oct 11 22:14:15 2001:db8:: su: failed", "10.1.2.3:514",
     nullptr},
    {"Rfc3164NoTimestampGetsTimestampAndIp", "<13>app: started", "192.0.2.9:40000",
     "<13>Dec  4 07:08:09 192.0.2.9 app: started"},
    {"Rfc3164NoTimestampTagWithPidAtTheEnd", "<13>app[7]:", "192.0.2.9:40000",
     "<13>Dec  4 07:08:09 192.0.2.9 app[7]:"},
    {"Rfc3164NoTimestampAndNoTagIsUnchanged", "<13>just some words", "192.0.2.9:40000", nullptr},
    {"Rfc3164OtherTimestampIsUnchanged", "<13>2026-12-04T07:08:09Z plc app: hi", "192.0.2.9:1",
     nullptr},
    {"NoPriIsUnchanged", "app: started", "192.0.2.9:40000", nullptr},
    {"PriAbove191IsUnchanged", "<192>1 - - app - - - hi", "192.0.2.9:40000", nullptr},
    {"PriWithALeadingZeroIsUnchanged", "<013>app: hi", "192.0.2.9:40000", nullptr},
    {"UnclosedPriIsUnchanged", "<13app: hi", "192.0.2.9:40000", nullptr},
    {"EmptyMessageIsUnchanged", "", "192.0.2.9:40000", nullptr},
    {"OwnRecordWithoutSenderIsUnchanged", "<13>1 - - app - - - hi", "", nullptr},
    {"SenderWithoutPortIsUnchanged", "<13>1 - - app - - - hi", "10.1.2.3", nullptr},
    {"SenderThatIsNoAddressIsUnchanged", "<13>1 - - app - - - hi", "evil host:514", nullptr},
};

class SenderMarkTest : public testing::TestWithParam<MarkCase> {};

TEST_P(SenderMarkTest, MarksOnlyAMessageThatLacksAHostName) {
  const MarkCase& c = GetParam();
  std::string marked = "untouched";
  const bool changed = wsengine::markSender(c.message, c.sender, received(), marked);
  if (c.marked == nullptr) {
    EXPECT_FALSE(changed) << marked;
    EXPECT_EQ(marked, "untouched");
  } else {
    ASSERT_TRUE(changed);
    EXPECT_EQ(marked, c.marked);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SenderMarkTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MarkCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
