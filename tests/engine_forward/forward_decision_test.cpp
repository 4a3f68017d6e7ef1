#include "core/forward_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using wsengine::decideForwarding;
using Text = std::optional<std::string>;

struct DecisionCase {
  const char* name;
  Text host;
  Text port;
  bool forward;
  int port_number;
  const char* why_contains;  // empty: `why` must be empty
};

// Printed by its name in test output.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class ForwardDecisionTest : public testing::TestWithParam<DecisionCase> {};

TEST_P(ForwardDecisionTest, DecidesFromHostAndPort) {
  const DecisionCase& c = GetParam();
  const wsengine::ForwardDecision decision = decideForwarding(c.host, c.port);
  EXPECT_EQ(decision.forward, c.forward);
  if (c.forward) {
    EXPECT_EQ(decision.host, *c.host);
    EXPECT_EQ(decision.port, c.port_number);
    EXPECT_EQ(decision.why, "");
  } else if (std::string(c.why_contains).empty()) {
    EXPECT_EQ(decision.why, "");
  } else {
    EXPECT_NE(decision.why.find(c.why_contains), std::string::npos) << decision.why;
    EXPECT_NE(decision.why.find("not forwarding"), std::string::npos) << decision.why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ForwardDecisionTest,
    testing::Values(
        DecisionCase{"HostAndPort", Text("collector"), Text("6514"), true, 6514, ""},
        DecisionCase{"LowestPort", Text("collector"), Text("1"), true, 1, ""},
        DecisionCase{"HighestPort", Text("collector"), Text("65535"), true, 65535, ""},
        DecisionCase{"HostWithoutPortUses514", Text("collector"), std::nullopt, true, 514, ""},
        DecisionCase{"PortWithoutHost", std::nullopt, Text("514"), false, 0, "no forwarding host"},
        DecisionCase{"EmptyHostWithPort", Text(""), Text("514"), false, 0, "no forwarding host"},
        DecisionCase{"PortZero", Text("collector"), Text("0"), false, 0, "outside 1..65535"},
        DecisionCase{"PortMinusOne", Text("collector"), Text("-1"), false, 0, "outside 1..65535"},
        DecisionCase{"Port65536", Text("collector"), Text("65536"), false, 0, "outside 1..65535"},
        DecisionCase{"Port70000", Text("collector"), Text("70000"), false, 0, "outside 1..65535"},
        DecisionCase{"PortBeyond64Bits", Text("collector"), Text("99999999999999999999999"), false,
                     0, "outside 1..65535"},
        DecisionCase{"PortNotANumber", Text("collector"), Text("syslog"), false, 0, "not a number"},
        DecisionCase{"PortWithBlank", Text("collector"), Text(" 514"), false, 0, "not a number"},
        DecisionCase{"PortEmpty", Text("collector"), Text(""), false, 0, "not a number"},
        DecisionCase{"PortSignOnly", Text("collector"), Text("-"), false, 0, "not a number"},
        DecisionCase{"NeitherSaysNothing", std::nullopt, std::nullopt, false, 0, ""}),
    [](const testing::TestParamInfo<DecisionCase>& param_info) { return param_info.param.name; });

}  // namespace
