// A run's forwarding as the engine starts and stops it: -fwdhost and -fwdport
// judged, why not reported when it does not forward, and otherwise a
// forwarder on the run's record path whose counts end up in the stop record.
#include "core/forwarding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "support/loopback_receiver.h"
#include "support/report_log.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Text = std::optional<std::string>;

wsengine::EngineOptions options(Text host, Text port) {
  wsengine::EngineOptions options;
  options.forwardHost = std::move(host);
  options.forwardPort = std::move(port);
  return options;
}

struct BadSetting {
  const char* name;
  Text host;
  Text port;
  const char* why;
};

// Printed by its name in test output.
void PrintTo(const BadSetting& setting, std::ostream* os) { *os << setting.name; }

class RunForwardingBadSettingTest : public testing::TestWithParam<BadSetting> {};

// The judgement itself has its table in forward_decision_test.cpp; here, what
// the run does with a judgement against forwarding.
TEST_P(RunForwardingBadSettingTest, StartsNoForwarderAndReportsWhyOnce) {
  wstest::ReportLog log;
  wsengine::RecordFanout fanout;
  wsengine::RunForwarding forwarding;
  EXPECT_EQ(forwarding.start(options(GetParam().host, GetParam().port), wsengine::ForwardSettings{},
                             log.path(), fanout),
            0);
  EXPECT_TRUE(fanout.empty());
  EXPECT_THAT(log.lines(), ElementsAre(HasSubstr(GetParam().why)));
  const std::optional<wsengine::Record> record = forwarding.startRecord();
  ASSERT_TRUE(record.has_value());
  EXPECT_THAT(record->message, HasSubstr(log.lines().front()));
  EXPECT_EQ(forwarding.stopText(), "");
  forwarding.settle();
  forwarding.stop();
  EXPECT_EQ(forwarding.counters().accepted, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RunForwardingBadSettingTest,
    testing::Values(BadSetting{"Port0", Text("127.0.0.1"), Text("0"), "outside 1..65535"},
                    BadSetting{"PortNotANumber", Text("127.0.0.1"), Text("x"), "not a number"},
                    BadSetting{"EmptyHostWithPort", Text(""), Text("514"), "no forwarding host"},
                    BadSetting{"PortWithoutHost", std::nullopt, Text("514"), "no forwarding host"}),
    [](const testing::TestParamInfo<BadSetting>& param_info) { return param_info.param.name; });

TEST(RunForwardingTest, NeitherHostNorPortMeansNoForwarderAndNoReport) {
  wstest::ReportLog log;
  wsengine::RecordFanout fanout;
  wsengine::RunForwarding forwarding;
  EXPECT_EQ(forwarding.start(options(std::nullopt, std::nullopt), wsengine::ForwardSettings{},
                             log.path(), fanout),
            0);
  EXPECT_TRUE(fanout.empty());
  EXPECT_FALSE(forwarding.startRecord().has_value());
  EXPECT_EQ(forwarding.stopText(), "");
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(RunForwardingTest, GoodSettingsPutAForwarderOnTheRecordPathAndItsCountsInTheStopText) {
  wstest::LoopbackReceiver receiver(wsengine::ForwardTransport::Udp);
  wstest::ReportLog log;
  wsengine::RecordFanout fanout;
  wsengine::RunForwarding forwarding;
  const std::string port = std::to_string(receiver.port());
  ASSERT_EQ(forwarding.start(options(Text("127.0.0.1"), Text(port)), wsengine::ForwardSettings{},
                             log.path(), fanout),
            0);
  ASSERT_FALSE(fanout.empty());
  const std::optional<wsengine::Record> record = forwarding.startRecord();
  ASSERT_TRUE(record.has_value());
  EXPECT_THAT(record->message, HasSubstr("forwarding to 127.0.0.1:" + port + " over udp"));
  wsengine::Record hello;
  hello.message = "<13>1 - host app - - - hello";
  fanout.accept(hello);
  forwarding.settle();
  ASSERT_TRUE(receiver.waitForCount(1, std::chrono::milliseconds(10000)));
  EXPECT_EQ(forwarding.stopText(),
            "; forwarded 1, unsent 0, forwarding dropped 0 (queue full) 0 (unresolved) 0 (too "
            "long) 0 (send error), handed to the kernel 1, lost on a broken connection 0");
  forwarding.stop();
  EXPECT_THAT(receiver.messages(), ElementsAre(hello.message));
  EXPECT_EQ(forwarding.counters().forwarded, 1u);
}

}  // namespace
