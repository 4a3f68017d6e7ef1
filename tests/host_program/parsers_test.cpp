// The host program's settings file, scenario language and command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "program/bad_input.h"
#include "program/options.h"
#include "program/scenario.h"
#include "program/settings_file.h"

namespace wshost::program {
namespace {

using kiv::iface::mfw2::Step;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(SettingsFile, ReadsKeysAndIdsWithTrimmingAndKeepsDefaultsForMissingKeys) {
  const SettingValues values = parseSettings(
      "# comment\n\n  hostname =  loghost  \r\n231=6000\n  # indented comment\ndirectory =\n",
      "s.conf");
  EXPECT_EQ(values.at(kHostnameId), store::AttributeValue(std::string("loghost")));
  EXPECT_EQ(values.at(kPortId), store::AttributeValue(std::int32_t{6000}));
  EXPECT_EQ(values.at(kDirectoryId), store::AttributeValue(std::string("")));
  EXPECT_EQ(values.at(kMlLoggingId), defaultSettings().at(kMlLoggingId));
}

TEST(SettingsFile, BuiltInDefaultsAreTheDocumentedValues) {
  EXPECT_EQ(defaultSettings(), (SettingValues{
                                   {kMlLoggingId, std::int32_t{1}},
                                   {kHostnameId, std::string("localhost")},
                                   {kPortId, std::int32_t{5140}},
                                   {kDirectoryId, std::string("wirescribe-logs")},
                               }));
}

TEST(SettingsFile, ValueMayContainEqualsAndPercent) {
  const SettingValues values = parseSettings("directory = /a=b/%s%n\n", "s.conf");
  EXPECT_EQ(values.at(kDirectoryId), store::AttributeValue(std::string("/a=b/%s%n")));
}

TEST(SettingsFile, IntegerBoundsAreSigned32Bit) {
  EXPECT_EQ(parseSettings("port = -2147483648", "s").at(kPortId),
            store::AttributeValue(std::int32_t{INT32_MIN}));
  EXPECT_EQ(parseSettings("ml_logging = +2147483647", "s").at(kMlLoggingId),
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
  EXPECT_THAT([] { parseSettings(GetParam().content, "settings.conf"); },
              ThrowsMessage<BadInput>(HasSubstr(GetParam().message)));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadSettingsTest,
    ::testing::Values(
        BadCase{"NoEquals", "# ok\nhostname loghost\n", "settings.conf:2: expected"},
        BadCase{"UnknownKey", "\n\nspeed = 3\n",
                "settings.conf:3: unknown key 'speed' (known: ml_logging, hostname, port, "
                "directory or 658, 302, 231, 998)"},
        BadCase{"UnknownId", "999 = 3\n", "settings.conf:1: unknown key '999'"},
        BadCase{"TooLarge", "port = 2147483648\n", "settings.conf:1: value '2147483648'"},
        BadCase{"TooSmall", "port = -2147483649\n", "settings.conf:1: value"},
        BadCase{"NotANumber", "ml_logging = yes\n", "settings.conf:1: value 'yes'"},
        BadCase{"EmptyNumber", "port =\n", "settings.conf:1: value ''"},
        BadCase{"Blank", "port = 1 2\n", "settings.conf:1: value '1 2'"}),
    [](const auto& param) { return std::string(param.param.name); });

struct CommandCase {
  const char* name;
  // The script; its last line holds the command under test.
  const char* script;
  Command expected;
};

std::ostream& operator<<(std::ostream& out, const CommandCase& c) { return out << c.name; }

// A command as the parser should make it; every field not set stays as a
// default-made Command has it.
class Expect {
 public:
  Expect(int line, const char* text, CommandKind kind) {
    c_.line = line;
    c_.text = text;
    c_.kind = kind;
  }
  Expect& step(Step s) {
    c_.step = s;
    return *this;
  }
  Expect& argument(const char* a) {
    c_.argument = a;
    return *this;
  }
  Expect& number(std::int32_t n) {
    c_.number = n;
    return *this;
  }
  Expect& on() {
    c_.on = true;
    return *this;
  }
  Expect& value(store::AttributeValue v) {
    c_.value = std::move(v);
    return *this;
  }
  operator Command() const { return c_; }

 private:
  Command c_;
};

Command step(int line, const char* text, Step s) {
  return Expect(line, text, CommandKind::Step).step(s);
}

const CommandCase kCommandCases[] = {
    {"Load", "load", Expect(1, "load", CommandKind::Load)},
    {"LoadPath", "load /elsewhere/lib.so",
     Expect(1, "load /elsewhere/lib.so", CommandKind::Load).argument("/elsewhere/lib.so")},
    {"LineCountsCommentsAndBlanks", "# c\n\n  load  ", Expect(3, "load", CommandKind::Load)},
    {"Unload", "load\nunload", Expect(2, "unload", CommandKind::Unload)},
    {"GetModule", "load\ngetmodule Other Module",
     Expect(2, "getmodule Other Module", CommandKind::GetModule).argument("Other Module")},
    {"Up", "load\nup", Expect(2, "up", CommandKind::Up)},
    {"Down", "load\ndown", Expect(2, "down", CommandKind::Down)},
    {"InitModule", "load\ninitModule", step(2, "initModule", Step::initModule)},
    {"InfraRegisterModule", "load\ninfraRegisterModule",
     step(2, "infraRegisterModule", Step::infraRegisterModule)},
    {"RegisterModule", "load\nregisterModule", step(2, "registerModule", Step::registerModule)},
    {"ConnectModule", "load\nconnectModule", step(2, "connectModule", Step::connectModule)},
    {"RecoverInternalModule", "load\nrecoverInternalModule",
     step(2, "recoverInternalModule", Step::recoverInternalModule)},
    {"RecoverSynchronizeModule", "load\nrecoverSynchronizeModule",
     step(2, "recoverSynchronizeModule", Step::recoverSynchronizeModule)},
    {"RecoverCleanupModule", "load\nrecoverCleanupModule",
     step(2, "recoverCleanupModule", Step::recoverCleanupModule)},
    {"StartupExternalModule", "load\nstartupExternalModule",
     step(2, "startupExternalModule", Step::startupExternalModule)},
    {"PrepareModule", "load\nprepareModule", step(2, "prepareModule", Step::prepareModule)},
    {"StartModule", "load\nstartModule", step(2, "startModule", Step::startModule)},
    {"StopModule", "load\nstopModule", step(2, "stopModule", Step::stopModule)},
    {"InfraStopModule", "load\ninfraStopModule", step(2, "infraStopModule", Step::infraStopModule)},
    {"DisconnectModule", "load\ndisconnectModule",
     step(2, "disconnectModule", Step::disconnectModule)},
    {"TerminateModule", "load\nterminateModule", step(2, "terminateModule", Step::terminateModule)},
    {"SetTextTrimmed", "set hostname  a b  ",
     Expect(1, "set hostname  a b", CommandKind::Set)
         .number(kHostnameId)
         .value(std::string("a b"))},
    {"SetEmptyText", "set directory",
     Expect(1, "set directory", CommandKind::Set).number(kDirectoryId).value(std::string(""))},
    {"SetById", "set 231 -7",
     Expect(1, "set 231 -7", CommandKind::Set).number(kPortId).value(std::int32_t{-7})},
    {"SetInteger", "set ml_logging 1",
     Expect(1, "set ml_logging 1", CommandKind::Set).number(kMlLoggingId).value(std::int32_t{1})},
    {"NotifyAnyId", "notify 4711", Expect(1, "notify 4711", CommandKind::Notify).number(4711)},
    {"NotifyKey", "notify port", Expect(1, "notify port", CommandKind::Notify).number(kPortId)},
    {"TraceOff", "trace 2 off", Expect(1, "trace 2 off", CommandKind::Trace).number(2)},
    {"TraceOn", "trace 1 on", Expect(1, "trace 1 on", CommandKind::Trace).number(1).on()},
    {"EngineStartResult", "engine start-result 6",
     Expect(1, "engine start-result 6", CommandKind::EngineStartResult).number(6)},
    {"EngineExitCode", "engine exit-code -1",
     Expect(1, "engine exit-code -1", CommandKind::EngineExitCode).number(-1)},
    {"TarniServiceEmpty", "tarni service empty",
     Expect(1, "tarni service empty", CommandKind::TarniServiceEmpty)},
    {"TarniClientEmpty", "tarni client empty",
     Expect(1, "tarni client empty", CommandKind::TarniClientEmpty)},
    {"TarniFirewallControlEmpty", "tarni firewall-control empty",
     Expect(1, "tarni firewall-control empty", CommandKind::TarniFirewallControlEmpty)},
    {"StoreFailKey", "store fail hostname",
     Expect(1, "store fail hostname", CommandKind::StoreFail).number(kHostnameId)},
    {"StoreFailId", "store fail 998",
     Expect(1, "store fail 998", CommandKind::StoreFail).number(kDirectoryId)},
    {"SleepZero", "sleep 0", Expect(1, "sleep 0", CommandKind::Sleep)},
    {"Sleep", "sleep 250", Expect(1, "sleep 250", CommandKind::Sleep).number(250)},
};

class ScenarioCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ScenarioCommandTest, ParsesTheLineIntoItsCommand) {
  const std::vector<Command> commands = parseScenario(GetParam().script, "s");
  ASSERT_FALSE(commands.empty());
  const Command& actual = commands.back();
  const Command& expected = GetParam().expected;
  EXPECT_EQ(actual.line, expected.line);
  EXPECT_EQ(actual.text, expected.text);
  EXPECT_EQ(static_cast<int>(actual.kind), static_cast<int>(expected.kind));
  EXPECT_EQ(actual.step, expected.step);
  EXPECT_EQ(actual.argument, expected.argument);
  EXPECT_EQ(actual.number, expected.number);
  EXPECT_EQ(actual.on, expected.on);
  EXPECT_EQ(actual.value, expected.value);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, ScenarioCommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto& param) { return std::string(param.param.name); });

class BadScenarioTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadScenarioTest, NamesTheLine) {
  EXPECT_THAT([] { parseScenario(GetParam().content, "run.scenario"); },
              ThrowsMessage<BadInput>(HasSubstr(GetParam().message)));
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
