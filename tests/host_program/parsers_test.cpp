// The host program's settings file, scenario language and command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program/bad_input.h"
#include "program/options.h"
#include "program/scenario.h"
#include "program/settings_file.h"

namespace wshost::program {
namespace {

using kiv::iface::mfw2::Step;
using ::testing::HasSubstr;

TEST(SettingsFile, ReadsKeysAndIdsWithTrimmingAndKeepsDefaultsForMissingKeys) {
  const SettingValues values = parseSettings(
      "# comment\n\n  hostname =  loghost  \r\n231=6000\n  # indented comment\ndirectory =\n",
      "s.conf");
  EXPECT_EQ(values.at(302), store::AttributeValue(std::string("loghost")));
  EXPECT_EQ(values.at(231), store::AttributeValue(std::int32_t{6000}));
  EXPECT_EQ(values.at(998), store::AttributeValue(std::string("")));
  EXPECT_EQ(values.at(658), defaultSettings().at(658));
}

TEST(SettingsFile, ValueMayContainEqualsAndPercent) {
  const SettingValues values = parseSettings("directory = /a=b/%s%n\n", "s.conf");
  EXPECT_EQ(values.at(998), store::AttributeValue(std::string("/a=b/%s%n")));
}

TEST(SettingsFile, IntegerBoundsAreSigned32Bit) {
  EXPECT_EQ(parseSettings("port = -2147483648", "s").at(231),
            store::AttributeValue(std::int32_t{INT32_MIN}));
  EXPECT_EQ(parseSettings("ml_logging = +2147483647", "s").at(658),
            store::AttributeValue(std::int32_t{INT32_MAX}));
}

struct BadCase {
  const char* name;
  const char* content;
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const BadCase& c) { return out << c.name; }

class BadSettingsTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSettingsTest, NamesTheFileAndLine) {
  try {
    parseSettings(GetParam().content, "settings.conf");
    FAIL() << "accepted";
  } catch (const BadInput& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadSettingsTest,
    ::testing::Values(
        BadCase{"NoEquals", "# ok\nhostname loghost\n", "settings.conf:2: expected"},
        BadCase{"UnknownKey", "\n\nspeed = 3\n", "settings.conf:3: unknown key 'speed'"},
        BadCase{"UnknownId", "999 = 3\n", "settings.conf:1: unknown key '999'"},
        BadCase{"TooLarge", "port = 2147483648\n", "settings.conf:1: value '2147483648'"},
        BadCase{"TooSmall", "port = -2147483649\n", "settings.conf:1: value"},
        BadCase{"NotANumber", "ml_logging = yes\n", "settings.conf:1: value 'yes'"},
        BadCase{"EmptyNumber", "port =\n", "settings.conf:1: value ''"},
        BadCase{"Blank", "port = 1 2\n", "settings.conf:1: value '1 2'"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Scenario, ParsesEveryCommand) {
  const std::vector<Command> commands = parseScenario(
      "load\n"
      "getmodule Other Module\n"
      "up\n"
      "set hostname  a b  \n"
      "set directory\n"
      "set 231 -7\n"
      "notify 4711\n"
      "notify port\n"
      "trace 2 off\n"
      "engine start-result 6\n"
      "engine exit-code -1\n"
      "tarni service empty\n"
      "tarni client empty\n"
      "tarni firewall-control empty\n"
      "store fail hostname\n"
      "sleep 0\n"
      "stopModule\n"
      "down\n"
      "unload\n"
      "load /elsewhere/lib.so\n",
      "s");
  ASSERT_EQ(commands.size(), 20u);
  EXPECT_EQ(commands[1].kind, CommandKind::GetModule);
  EXPECT_EQ(commands[1].argument, "Other Module");
  EXPECT_EQ(commands[3].value, store::AttributeValue(std::string("a b")));
  EXPECT_EQ(commands[4].value, store::AttributeValue(std::string("")));
  EXPECT_EQ(commands[5].number, 231);
  EXPECT_EQ(commands[5].value, store::AttributeValue(std::int32_t{-7}));
  EXPECT_EQ(commands[6].number, 4711);
  EXPECT_EQ(commands[7].number, 231);
  EXPECT_FALSE(commands[8].on);
  EXPECT_EQ(commands[10].number, -1);
  EXPECT_EQ(commands[14].number, 302);
  EXPECT_EQ(commands[16].kind, CommandKind::Step);
  EXPECT_EQ(commands[16].step, Step::stopModule);
  EXPECT_EQ(commands[16].line, 17);
  EXPECT_EQ(commands[19].argument, "/elsewhere/lib.so");
}

class BadScenarioTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadScenarioTest, NamesTheLine) {
  try {
    parseScenario(GetParam().content, "run.scenario");
    FAIL() << "accepted";
  } catch (const BadInput& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadScenarioTest,
    ::testing::Values(
        BadCase{"UnknownCommand", "load\n# c\nfrobnicate\n",
                "run.scenario:3: unknown command 'frobnicate'"},
        BadCase{"StepBeforeLoad", "\nconnectModule\n",
                "run.scenario:2: 'connectModule' needs a loaded module"},
        BadCase{"LoadTwice", "load\nload\n", "run.scenario:2: a module is already loaded"},
        BadCase{"StepWithArgument", "load\nup now\n", "run.scenario:2: up takes no argument"},
        BadCase{"SetUnknownKey", "set speed 3\n", "run.scenario:1: unknown key 'speed'"},
        BadCase{"SetBadPort", "set port 12a\n", "run.scenario:1: value '12a' of port"},
        BadCase{"NotifyNoKey", "notify\n", "run.scenario:1: missing key"},
        BadCase{"NotifyBadKey", "notify x\n", "run.scenario:1: unknown key 'x'"},
        BadCase{"TraceState", "trace 1 maybe\n", "run.scenario:1: trace needs LEVEL on"},
        BadCase{"EngineWhat", "engine stop-result 1\n", "run.scenario:1: engine needs"},
        BadCase{"EngineCode", "engine exit-code 99999999999\n",
                "run.scenario:1: code '99999999999'"},
        BadCase{"TarniWhat", "tarni printer empty\n", "run.scenario:1: tarni needs"},
        BadCase{"StoreWhat", "store break port\n", "run.scenario:1: store needs fail KEY"},
        BadCase{"SleepNegative", "sleep -1\n", "run.scenario:1: sleep needs"},
        BadCase{"GetModuleNoName", "load\ngetmodule\n", "run.scenario:2: getmodule needs a NAME"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Options, ParsesEveryOption) {
  const Options o = parseOptions({"--module", "m.so", "--settings", "s.conf", "--script", "-",
                                  "--journal", "j.jsonl", "--trace-level", "0", "--quiet"});
  EXPECT_EQ(o.modulePath, "m.so");
  EXPECT_EQ(o.settingsFile, "s.conf");
  EXPECT_EQ(o.scriptFile, "-");
  EXPECT_EQ(o.journalFile, "j.jsonl");
  EXPECT_EQ(o.traceLevel, 0);
  EXPECT_TRUE(o.quiet);
}

TEST(Options, ForwardTakesUdpOrTcpOnly) {
  EXPECT_EQ(parseOptions({"--forward", "tcp"}).forward, "tcp");
  EXPECT_EQ(parseOptions({"--forward", "udp"}).forward, "udp");
  EXPECT_FALSE(parseOptions({}).forward.has_value());
  EXPECT_THROW(parseOptions({"--forward", "TCP"}), BadInput);
  EXPECT_THROW(parseOptions({"--forward", "sctp"}), BadInput);
  EXPECT_THROW(parseOptions({"--forward"}), BadInput);
}

TEST(Options, RejectsUnknownOptionsMissingValuesAndBadLevels) {
  EXPECT_THROW(parseOptions({"--verbose"}), BadInput);
  EXPECT_THROW(parseOptions({"--journal"}), BadInput);
  EXPECT_THROW(parseOptions({"--trace-level", "-1"}), BadInput);
  EXPECT_THROW(parseOptions({"--trace-level", "two"}), BadInput);
}

}  // namespace
}  // namespace wshost::program
