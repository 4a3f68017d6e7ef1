#include "forward/forward_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>

#include "support/report_log.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using wsengine::ForwardSettings;
using wsengine::ForwardTransport;

ForwardSettings read(const std::map<std::string, std::string>& variables,
                     const wstest::ReportLog& log) {
  return wsengine::forwardSettingsFrom(
      [&variables](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
      },
      log.path());
}

TEST(ForwardSettingsTest, DefaultsWithoutVariables) {
  wstest::ReportLog log;
  const ForwardSettings settings = read({}, log);
  EXPECT_EQ(settings.transport, ForwardTransport::Udp);
  EXPECT_EQ(settings.queueRecords, 1000000u);
  EXPECT_EQ(settings.queueBytes, 64u << 20);
  EXPECT_EQ(settings.drainTime, std::chrono::milliseconds(2000));
  EXPECT_EQ(settings.resolveInterval, std::chrono::seconds(60));
  EXPECT_TRUE(log.lines().empty());
}

TEST(ForwardSettingsTest, ReadsEveryVariable) {
  wstest::ReportLog log;
  const ForwardSettings settings = read({{"WIRESCRIBE_FORWARD_TRANSPORT", "TCP"},
                                         {"WIRESCRIBE_FORWARD_QUEUE", "500"},
                                         {"WIRESCRIBE_FORWARD_QUEUE_BYTES", "65536"},
                                         {"WIRESCRIBE_FORWARD_DRAIN_MS", "0"},
                                         {"WIRESCRIBE_FORWARD_RESOLVE_SECONDS", "5"}},
                                        log);
  EXPECT_EQ(settings.transport, ForwardTransport::Tcp);
  EXPECT_EQ(settings.queueRecords, 500u);
  EXPECT_EQ(settings.queueBytes, 65536u);
  EXPECT_EQ(settings.drainTime, std::chrono::milliseconds(0));
  EXPECT_EQ(settings.resolveInterval, std::chrono::seconds(5));
  EXPECT_TRUE(log.lines().empty());
}

struct BadValue {
  const char* name;
  const char* variable;
  const char* value;
};

// Printed by its name in test output.
void PrintTo(const BadValue& v, std::ostream* os) { *os << v.name; }

class BadForwardSettingTest : public testing::TestWithParam<BadValue> {};

TEST_P(BadForwardSettingTest, IsReportedOnceAndTheDefaultKept) {
  wstest::ReportLog log;
  const ForwardSettings settings = read({{GetParam().variable, GetParam().value}}, log);
  const ForwardSettings defaults;
  EXPECT_EQ(settings.transport, defaults.transport);
  EXPECT_EQ(settings.queueRecords, defaults.queueRecords);
  EXPECT_EQ(settings.queueBytes, defaults.queueBytes);
  EXPECT_EQ(settings.drainTime, defaults.drainTime);
  EXPECT_EQ(settings.resolveInterval, defaults.resolveInterval);
  EXPECT_THAT(log.lines(), ElementsAre(HasSubstr(std::string(GetParam().variable) + "=\"" +
                                                 GetParam().value + "\" is not")));
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadForwardSettingTest,
    testing::Values(BadValue{"TransportSctp", "WIRESCRIBE_FORWARD_TRANSPORT", "sctp"},
                    BadValue{"TransportEmpty", "WIRESCRIBE_FORWARD_TRANSPORT", ""},
                    BadValue{"QueueZero", "WIRESCRIBE_FORWARD_QUEUE", "0"},
                    BadValue{"QueueNegative", "WIRESCRIBE_FORWARD_QUEUE", "-5"},
                    BadValue{"QueueWord", "WIRESCRIBE_FORWARD_QUEUE", "many"},
                    BadValue{"QueueBytesSuffix", "WIRESCRIBE_FORWARD_QUEUE_BYTES", "64M"},
                    BadValue{"DrainFraction", "WIRESCRIBE_FORWARD_DRAIN_MS", "1.5"},
                    BadValue{"DrainBeyondADay", "WIRESCRIBE_FORWARD_DRAIN_MS", "86400001"},
                    BadValue{"ResolveZero", "WIRESCRIBE_FORWARD_RESOLVE_SECONDS", "0"}),
    [](const testing::TestParamInfo<BadValue>& param_info) { return param_info.param.name; });

void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs here
#endif
}

TEST(ForwardSettingsTest, FromEnvironmentReadsTheProcessEnvironment) {
  setVariable("WIRESCRIBE_FORWARD_TRANSPORT", "tcp");
  setVariable("WIRESCRIBE_FORWARD_QUEUE", "1234");
  wstest::ReportLog log;
  const ForwardSettings settings = wsengine::forwardSettingsFromEnvironment(log.path());
  EXPECT_EQ(settings.transport, ForwardTransport::Tcp);
  EXPECT_EQ(settings.queueRecords, 1234u);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
