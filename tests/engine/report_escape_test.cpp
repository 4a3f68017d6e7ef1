// Every report leaves the report path with the log files' escape: no report
// holds a raw control byte, whether the bytes came from the network or from
// the options, and a report's own words and quotes are unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "report/report_path.h"
#include "support/engine_fixture.h"

namespace wstest {
namespace {

using ::testing::ElementsAre;

struct EscapeCase {
  const char* name;
  std::string text;     // handed to the report path
  std::string escaped;  // what its sink receives
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

const EscapeCase kEscapeCases[] = {
    {"Esc", "octet count '12\x1b' is not a number", "octet count '12\\x1b' is not a number"},
    {"CarriageReturn", "host \"a\rb\"", "host \"a\\rb\""},
    {"LineFeed", "host \"a\nb\"", "host \"a\\nb\""},
    {"Nul", std::string("host \"a\0b\"", 10), "host \"a\\0b\""},
    {"Tab", "host \"a\tb\"", "host \"a\\tb\""},
    {"Del",
     "host \"a\x7f"
     "b\"",
     "host \"a\\x7fb\""},
    {"Backslash", "directory 'C:\\logs'", "directory 'C:\\\\logs'"},
    {"HighBytesUnchanged", "host \"caf\xc3\xa9\"", "host \"caf\xc3\xa9\""},
    {"PlainTextUnchanged", "listening on udp://127.0.0.1:5514: ok \"x\" 'y'",
     "listening on udp://127.0.0.1:5514: ok \"x\" 'y'"},
    {"Empty", "", ""},
};

class ReportEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ReportEscape, SinkReceivesTheEscapedText) {
  std::vector<std::string> received;
  const wsengine::ReportPath path(
      [&](wsengine::Severity, std::string_view text) { received.emplace_back(text); });
  path.report(wsengine::Severity::Warning, GetParam().text);
  EXPECT_THAT(received, ElementsAre(GetParam().escaped));
}

INSTANTIATE_TEST_SUITE_P(Bytes, ReportEscape, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& param) { return std::string(param.param.name); });

bool holdsRawControlByte(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

class EngineReportEscape : public EngineFixture {};

// The bad octet count comes from the network.
TEST_F(EngineReportEscape, BadOctetCountFromTheNetworkIsReportedEscaped) {
  ASSERT_EQ(engine_.start(), 0);
  TcpClient client(port("tcp"));
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("12\x1b hello"));
  EXPECT_TRUE(client.closedByPeer(5000)) << "the engine left the bad connection open";
  ASSERT_TRUE(eventually([&] { return reported("is not a number"); }))
      << ::testing::PrintToString(reports());
  bool found = false;
  for (const std::string& report : reports()) {
    EXPECT_FALSE(holdsRawControlByte(report)) << ::testing::PrintToString(report);
    if (report.find("'12\\x1b'") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(reports());
}

// The unknown option comes from the engine's arguments.
TEST_F(EngineReportEscape, UnknownOptionFromTheArgumentsIsReportedEscaped) {
  engine_.setParameters({"-x\x1b\r\n"});
  ASSERT_EQ(engine_.start(), 0);
  bool found = false;
  for (const std::string& report : reports()) {
    EXPECT_FALSE(holdsRawControlByte(report)) << ::testing::PrintToString(report);
    if (report.find("\"-x\\x1b\\r\\n\"") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(reports());
}

}  // namespace
}  // namespace wstest
