#include "forward/forward_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using wsengine::ForwardSettings;
using wsengine::ForwardTransport;

ForwardSettings read(const std::map<std::string, std::string>& variables,
                     std::vector<std::string>& problems) {
  const wsengine::VariableLookup lookup = [&variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
  return wsengine::readForwardSettings(wsengine::SettingsReader(lookup, problems));
}

TEST(ForwardSettingsTest, DefaultsWithoutVariables) {
  std::vector<std::string> problems;
  const ForwardSettings settings = read({}, problems);
  EXPECT_EQ(settings.transport, ForwardTransport::Udp);
  EXPECT_EQ(settings.queueRecords, 1000000u);
  EXPECT_EQ(settings.queueBytes, 64u << 20);
  EXPECT_EQ(settings.drainTime, std::chrono::milliseconds(2000));
  EXPECT_EQ(settings.resolveInterval, std::chrono::seconds(60));
  EXPECT_THAT(problems, IsEmpty());
}

TEST(ForwardSettingsTest, ReadsEveryVariable) {
  std::vector<std::string> problems;
  const ForwardSettings settings = read({{"WIRESCRIBE_FORWARD_TRANSPORT", "TCP"},
                                         {"WIRESCRIBE_FORWARD_QUEUE", "500"},
                                         {"WIRESCRIBE_FORWARD_QUEUE_BYTES", "65536"},
                                         {"WIRESCRIBE_FORWARD_DRAIN_MS", "0"},
                                         {"WIRESCRIBE_FORWARD_RESOLVE_SECONDS", "5"},
                                         {"WIRESCRIBE_FORWARD_MAX_MESSAGE", "480"}},
                                        problems);
  EXPECT_EQ(settings.transport, ForwardTransport::Tcp);
  EXPECT_EQ(settings.queueRecords, 500u);
  EXPECT_EQ(settings.queueBytes, 65536u);
  EXPECT_EQ(settings.drainTime, std::chrono::milliseconds(0));
  EXPECT_EQ(settings.resolveInterval, std::chrono::seconds(5));
  EXPECT_EQ(settings.maxMessage, 480u);
  EXPECT_EQ(ForwardSettings().maxMessage, 8192u);
  EXPECT_THAT(problems, IsEmpty());
}

struct GoodValue {
  const char* name;
  const char* variable;
  const char* value;
  ForwardSettings expected;
};

// Printed by its name in test output.
void PrintTo(const GoodValue& c, std::ostream* os) { *os << c.name; }

ForwardSettings with(void (*change)(ForwardSettings&)) {
  ForwardSettings settings;
  change(settings);
  return settings;
}

class GoodForwardSettingTest : public testing::TestWithParam<GoodValue> {};

TEST_P(GoodForwardSettingTest, IsTakenWithoutAReport) {
  std::vector<std::string> problems;
  const ForwardSettings settings = read({{GetParam().variable, GetParam().value}}, problems);
  EXPECT_EQ(settings.transport, GetParam().expected.transport);
  EXPECT_EQ(settings.queueRecords, GetParam().expected.queueRecords);
  EXPECT_EQ(settings.queueBytes, GetParam().expected.queueBytes);
  EXPECT_EQ(settings.drainTime, GetParam().expected.drainTime);
  EXPECT_EQ(settings.resolveInterval, GetParam().expected.resolveInterval);
  EXPECT_EQ(settings.relpAckTimeout, GetParam().expected.relpAckTimeout);
  EXPECT_EQ(settings.deadLink, GetParam().expected.deadLink);
  EXPECT_EQ(settings.markSender, GetParam().expected.markSender);
  EXPECT_EQ(settings.cursorInterval, GetParam().expected.cursorInterval);
  EXPECT_THAT(problems, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, GoodForwardSettingTest,
    testing::Values(
        GoodValue{"TransportUdpMixedCase", "WIRESCRIBE_FORWARD_TRANSPORT", "Udp",
                  with([](ForwardSettings& s) { s.transport = ForwardTransport::Udp; })},
        GoodValue{"TransportRelp", "WIRESCRIBE_FORWARD_TRANSPORT", "relp",
                  with([](ForwardSettings& s) { s.transport = ForwardTransport::Relp; })},
        GoodValue{"QueueOne", "WIRESCRIBE_FORWARD_QUEUE", "1",
                  with([](ForwardSettings& s) { s.queueRecords = 1; })},
        GoodValue{"QueueZerosAhead", "WIRESCRIBE_FORWARD_QUEUE", "000000000000000000000042",
                  with([](ForwardSettings& s) { s.queueRecords = 42; })},
        GoodValue{"DrainADay", "WIRESCRIBE_FORWARD_DRAIN_MS", "86400000",
                  with([](ForwardSettings& s) { s.drainTime = std::chrono::hours(24); })},
        GoodValue{
            "RelpAckShortest", "WIRESCRIBE_FORWARD_RELP_ACK_MS", "100",
            with([](ForwardSettings& s) { s.relpAckTimeout = std::chrono::milliseconds(100); })},
        GoodValue{"ResolveADay", "WIRESCRIBE_FORWARD_RESOLVE_SECONDS", "86400",
                  with([](ForwardSettings& s) { s.resolveInterval = std::chrono::hours(24); })},
        GoodValue{"DeadLinkTwoSeconds", "WIRESCRIBE_FORWARD_DEAD_LINK_MS", "2000",
                  with([](ForwardSettings& s) { s.deadLink = std::chrono::seconds(2); })},
        GoodValue{"DeadLinkADay", "WIRESCRIBE_FORWARD_DEAD_LINK_MS", "86400000",
                  with([](ForwardSettings& s) { s.deadLink = std::chrono::hours(24); })},
        GoodValue{"MarkSenderOn", "WIRESCRIBE_FORWARD_MARK_SENDER", "1",
                  with([](ForwardSettings& s) { s.markSender = true; })},
        GoodValue{"MarkSenderOff", "WIRESCRIBE_FORWARD_MARK_SENDER", "0",
                  with([](ForwardSettings& s) { s.markSender = false; })},
        GoodValue{
            "CursorOneMillisecond", "WIRESCRIBE_FORWARD_CURSOR_MS", "1",
            with([](ForwardSettings& s) { s.cursorInterval = std::chrono::milliseconds(1); })}),
    [](const testing::TestParamInfo<GoodValue>& param_info) { return param_info.param.name; });

struct BadValue {
  const char* name;
  const char* variable;
  const char* value;
  std::string problem;
};

// The largest queue bound, as the report writes it (it depends on the platform).
const std::string kSizeMax = std::to_string(std::numeric_limits<std::size_t>::max());

// Printed by its name in test output.
void PrintTo(const BadValue& c, std::ostream* os) { *os << c.name; }

class BadForwardSettingTest : public testing::TestWithParam<BadValue> {};

TEST_P(BadForwardSettingTest, IsReportedOnceAndTheDefaultKept) {
  std::vector<std::string> problems;
  const ForwardSettings settings = read({{GetParam().variable, GetParam().value}}, problems);
  const ForwardSettings defaults;
  EXPECT_EQ(settings.transport, defaults.transport);
  EXPECT_EQ(settings.queueRecords, defaults.queueRecords);
  EXPECT_EQ(settings.queueBytes, defaults.queueBytes);
  EXPECT_EQ(settings.drainTime, defaults.drainTime);
  EXPECT_EQ(settings.resolveInterval, defaults.resolveInterval);
  EXPECT_EQ(settings.relpAckTimeout, defaults.relpAckTimeout);
  EXPECT_EQ(settings.deadLink, defaults.deadLink);
  EXPECT_EQ(settings.markSender, defaults.markSender);
  EXPECT_THAT(problems, ElementsAre(GetParam().problem));
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadForwardSettingTest,
    testing::Values(
        BadValue{"TransportSctp", "WIRESCRIBE_FORWARD_TRANSPORT", "sctp",
                 "WIRESCRIBE_FORWARD_TRANSPORT=\"sctp\" is not \"udp\", \"tcp\", \"relp\" or "
                 "\"tls\"; the default udp is kept"},
        BadValue{"TransportEmpty", "WIRESCRIBE_FORWARD_TRANSPORT", "",
                 "WIRESCRIBE_FORWARD_TRANSPORT=\"\" is not \"udp\", \"tcp\", \"relp\" or "
                 "\"tls\"; the default udp is kept"},
        BadValue{"QueueZero", "WIRESCRIBE_FORWARD_QUEUE", "0",
                 "WIRESCRIBE_FORWARD_QUEUE=\"0\" is not a number from 1 to " + kSizeMax +
                     "; the default 1000000 is kept"},
        BadValue{"QueueNegative", "WIRESCRIBE_FORWARD_QUEUE", "-5",
                 "WIRESCRIBE_FORWARD_QUEUE=\"-5\" is not a number from 1 to " + kSizeMax +
                     "; the default 1000000 is kept"},
        BadValue{"QueueWord", "WIRESCRIBE_FORWARD_QUEUE", "many",
                 "WIRESCRIBE_FORWARD_QUEUE=\"many\" is not a number from 1 to " + kSizeMax +
                     "; the default 1000000 is kept"},
        BadValue{"QueueBeyond64Bits", "WIRESCRIBE_FORWARD_QUEUE", "18446744073709551616",
                 "WIRESCRIBE_FORWARD_QUEUE=\"18446744073709551616\" is not a number from 1 to " +
                     kSizeMax + "; the default 1000000 is kept"},
        BadValue{"QueueBytesSuffix", "WIRESCRIBE_FORWARD_QUEUE_BYTES", "64M",
                 "WIRESCRIBE_FORWARD_QUEUE_BYTES=\"64M\" is not a number from 1 to " + kSizeMax +
                     "; the default 67108864 is kept"},
        BadValue{"DrainFraction", "WIRESCRIBE_FORWARD_DRAIN_MS", "1.5",
                 "WIRESCRIBE_FORWARD_DRAIN_MS=\"1.5\" is not a number from 0 to 86400000; the "
                 "default 2000 is kept"},
        BadValue{"DrainBeyondADay", "WIRESCRIBE_FORWARD_DRAIN_MS", "86400001",
                 "WIRESCRIBE_FORWARD_DRAIN_MS=\"86400001\" is not a number from 0 to 86400000; "
                 "the default 2000 is kept"},
        BadValue{"RelpAckBelowShortest", "WIRESCRIBE_FORWARD_RELP_ACK_MS", "99",
                 "WIRESCRIBE_FORWARD_RELP_ACK_MS=\"99\" is not a number from 100 to 86400000; "
                 "the default 10000 is kept"},
        BadValue{"ResolveZero", "WIRESCRIBE_FORWARD_RESOLVE_SECONDS", "0",
                 "WIRESCRIBE_FORWARD_RESOLVE_SECONDS=\"0\" is not a number from 1 to 86400; the "
                 "default 60 is kept"},
        BadValue{"DeadLinkBelowTwoSeconds", "WIRESCRIBE_FORWARD_DEAD_LINK_MS", "1999",
                 "WIRESCRIBE_FORWARD_DEAD_LINK_MS=\"1999\" is not a number from 2000 to 86400000; "
                 "the default 20000 is kept"},
        BadValue{"MarkSenderYes", "WIRESCRIBE_FORWARD_MARK_SENDER", "yes",
                 "WIRESCRIBE_FORWARD_MARK_SENDER=\"yes\" is not a number from 0 to 1; the default "
                 "0 is kept"},
        BadValue{"CursorZero", "WIRESCRIBE_FORWARD_CURSOR_MS", "0",
                 "WIRESCRIBE_FORWARD_CURSOR_MS=\"0\" is not a number from 1 to 86400000; the "
                 "default 1000 is kept"}),
    [](const testing::TestParamInfo<BadValue>& param_info) { return param_info.param.name; });

}  // namespace
