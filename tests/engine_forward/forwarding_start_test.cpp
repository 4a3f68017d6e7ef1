#include "forward/forwarding_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/loopback_receiver.h"
#include "support/report_log.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using Text = std::optional<std::string>;

struct BadSetting {
  const char* name;
  Text host;
  Text port;
  const char* why;
};

class BadForwardingSettingTest : public testing::TestWithParam<BadSetting> {};

TEST_P(BadForwardingSettingTest, StartsNoForwarderAndReportsWhy) {
  wstest::ReportLog log;
  const wsengine::ForwardingStart started = wsengine::startForwarding(
      GetParam().host, GetParam().port, wsengine::ForwardSettings{}, log.path());
  EXPECT_EQ(started.forwarder, nullptr);
  EXPECT_EQ(started.code, 0);
  EXPECT_THAT(started.why, HasSubstr(GetParam().why));
  EXPECT_THAT(log.lines(), ElementsAre(started.why));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadForwardingSettingTest,
    testing::Values(BadSetting{"Port0", Text("127.0.0.1"), Text("0"), "outside 1..65535"},
                    BadSetting{"PortMinus1", Text("127.0.0.1"), Text("-1"), "outside 1..65535"},
                    BadSetting{"Port65536", Text("127.0.0.1"), Text("65536"), "outside 1..65535"},
                    BadSetting{"Port70000", Text("127.0.0.1"), Text("70000"), "outside 1..65535"},
                    BadSetting{"EmptyHostWithPort", Text(""), Text("514"), "no forwarding host"},
                    BadSetting{"PortWithoutHost", std::nullopt, Text("514"), "no forwarding host"}),
    [](const testing::TestParamInfo<BadSetting>& param_info) { return param_info.param.name; });

TEST(ForwardingStartTest, NoSettingsMeansNoForwarderAndNoReport) {
  wstest::ReportLog log;
  const auto started = wsengine::startForwarding(std::nullopt, std::nullopt,
                                                 wsengine::ForwardSettings{}, log.path());
  EXPECT_EQ(started.forwarder, nullptr);
  EXPECT_EQ(started.why, "");
  EXPECT_TRUE(log.lines().empty());
}

TEST(ForwardingStartTest, GoodSettingsStartAForwarderThatSends) {
  wstest::LoopbackReceiver receiver(wsengine::ForwardTransport::Udp);
  wstest::ReportLog log;
  const auto started =
      wsengine::startForwarding(Text("127.0.0.1"), Text(std::to_string(receiver.port())),
                                wsengine::ForwardSettings{}, log.path());
  ASSERT_NE(started.forwarder, nullptr);
  EXPECT_EQ(started.code, 0);
  wsengine::Record record;
  record.message = "<13>1 - host app - - - hello";
  started.forwarder->accept(record);
  ASSERT_TRUE(receiver.waitForCount(1, std::chrono::milliseconds(10000)));
  started.forwarder->stop();
  EXPECT_THAT(receiver.messages(), ElementsAre(record.message));
}

}  // namespace
