// The engine's argument vector, the settings traces and the exit-code table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "engine/engine_control.h"
#include "module_support/module_host.h"
#include "module_support/settings.h"
#include "storelib/store_control.h"

namespace wstest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct VectorCase {
  const char* name;
  Settings settings;
  std::vector<std::string> argv;
};

std::ostream& operator<<(std::ostream& out, const VectorCase& c) { return out << c.name; }

const VectorCase kVectorCases[] = {
    {"AllFour",
     {1, "loghost", 5140, "/logs"},
     {"-ml", "-fwdport", "5140", "-fwdhost", "loghost", "-dir", "/logs", "-keep", "-files", "999"}},
    {"None", {0, "", 0, ""}, {}},
    {"PortZeroWithHost", {0, "loghost", 0, ""}, {"-fwdhost", "loghost"}},
    {"PortWithEmptyHost", {0, "", 5140, ""}, {"-fwdport", "5140"}},
    {"NegativePort", {0, "", -1, ""}, {"-fwdport", "-1"}},
    {"SmallestPort", {0, "", INT_MIN, ""}, {"-fwdport", "-2147483648"}},
    {"EmptyDirectoryDropsItsFiveEntries",
     {1, "loghost", 5140, ""},
     {"-ml", "-fwdport", "5140", "-fwdhost", "loghost"}},
    {"DirectoryOnly",
     {0, "", 0, "C:\\logs\\ws"},
     {"-dir", "C:\\logs\\ws", "-keep", "-files", "999"}},
    {"MlLoggingOne", {1, "", 0, ""}, {"-ml"}},
    {"MlLoggingZero", {0, "", 0, ""}, {}},
    {"MlLoggingTwoIsOff", {2, "", 0, ""}, {}},
    {"MlLoggingMinusOneIsOff", {-1, "", 0, ""}, {}},
};

class ArgumentVectorTest : public ModuleTest, public ::testing::WithParamInterface<VectorCase> {};

// The count goes beside the vector: no program name, no null entry. The
// engine is started even with no option at all.
TEST_P(ArgumentVectorTest, ConnectStartsTheEngineWithTheSettingsGroups) {
  presetSettings(GetParam().settings);
  step(Step::registerModule);
  clearJournal();
  step(Step::connectModule);
  EXPECT_THAT(lines({"engine"}),
              ElementsAre(setParametersLine(GetParam().argv), "engine Start result=0"));
}

INSTANTIATE_TEST_SUITE_P(Settings, ArgumentVectorTest, ::testing::ValuesIn(kVectorCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct TraceCase {
  const char* name;
  Settings settings;
  std::vector<std::string> texts;
};

std::ostream& operator<<(std::ostream& out, const TraceCase& c) { return out << c.name; }

const std::string kLongHost(8180, 'h');

const TraceCase kTraceCases[] = {
    {"Enabled",
     {1, "loghost", 5140, "/logs"},
     {"M&L logging is : ENABLED", "Hostname is : loghost", "PortId is : 5140",
      "Directory is : /logs"}},
    {"DisabledAndEmpty",
     {0, "", 0, ""},
     {"M&L logging is : DISABLED", "Hostname is : ", "PortId is : 0", "Directory is : "}},
    {"NegativePort",
     {2, "h", -42, "d"},
     {"M&L logging is : DISABLED", "Hostname is : h", "PortId is : -42", "Directory is : d"}},
    {"PercentInSettingsIsPlainText",
     {0, "log%shost%n", 1, "/var/%d%%"},
     {"M&L logging is : DISABLED", "Hostname is : log%shost%n", "PortId is : 1",
      "Directory is : /var/%d%%"}},
    {"OverlongHostGivesTheFallbackInItsTraceOnly",
     {0, kLongHost, 0, "/logs"},
     {"M&L logging is : DISABLED",
      "<malformed format string, incorrect number of arguments or msg doesn't fit in buffer>",
      "PortId is : 0", "Directory is : /logs"}},
};

class SettingsTraceTest : public ModuleTest, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(SettingsTraceTest, StartTracesTheFourSettingsThenStarted) {
  presetSettings(GetParam().settings);
  step(Step::registerModule);
  clearJournal();
  step(Step::connectModule);
  std::vector<std::string> expected;
  for (const std::string& text : GetParam().texts) {
    expected.push_back(traceLine(2, "kiv::Wirescribe::startWithSettings", text));
  }
  expected.push_back(traceLine(2, "kiv::Wirescribe::startWithSettings", "Wirescribe started"));
  std::vector<std::string> traces;
  for (const wshost::Event& e : events()) {
    if (e.op == "trace" && e.text("function") == "kiv::Wirescribe::startWithSettings") {
      traces.push_back(wshost::describe(e));
    }
  }
  EXPECT_THAT(traces, ElementsAreArray(expected));
  const std::vector<std::string> argv = wshost::engine::arguments();
  if (!GetParam().settings.hostname.empty()) {
    EXPECT_THAT(argv, ::testing::Contains(GetParam().settings.hostname)) << "whole host name";
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsTraceTest, ::testing::ValuesIn(kTraceCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct CodeCase {
  const char* name;
  int code;
  const char* text;
};

std::ostream& operator<<(std::ostream& out, const CodeCase& c) { return out << c.name; }

const CodeCase kCodeCases[] = {
    {"SocketCreation", 1, "Wirescribe exited with errorcode: EXIT_CODE_SOCKET_CREATION_FAILED"},
    {"CreateReceiveThread", 2,
     "Wirescribe exited with errorcode: EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED"},
    {"ServerModeReceiveThread", 4,
     "Wirescribe exited with errorcode: EXIT_CODE_SERVER_MODE_RECEIVE_THREAD_FAILED"},
    {"NoReceiveThreadConfig", 5,
     "Wirescribe exited with errorcode: EXIT_CODE_NO_RECEIVE_THREAD_CONFIG"},
    {"WsaStartup", 6, "Wirescribe exited with errorcode: EXIT_CODE_WSASTARTUP_FAILED"},
    {"AlreadyStarted", 7, "Wirescribe exited with errorcode: EXIT_CODE_WIRESCRIBE_ALREADY_STARTED"},
    {"NoAcceptThreadConfig", 8,
     "Wirescribe exited with errorcode: EXIT_CODE_NO_ACCEPT_THREAD_CONFIG"},
    {"WaitFunction", 9, "Wirescribe exited with errorcode: EXIT_CODE_WAIT_FUNCTION_FAILED"},
    {"FailedToCreateReceiveThread", 10,
     "Wirescribe exited with errorcode: EXIT_CODE_FAILED_TO_CREATE_RECEIVE_THREAD"},
    {"AnotherInstance", 11,
     "Wirescribe exited with errorcode: EXIT_CODE_ANOTHER_INSTANCE_ALREADY_RUNNING"},
    {"UnknownThree", 3, "Wirescribe exited with unknown errorcode."},
    {"UnknownTwelve", 12, "Wirescribe exited with unknown errorcode."},
    {"UnknownMinusOne", -1, "Wirescribe exited with unknown errorcode."},
    {"UnknownSmallest", INT_MIN, "Wirescribe exited with unknown errorcode."},
    {"UnknownLargest", INT_MAX, "Wirescribe exited with unknown errorcode."},
};

// The engine lines from the one whose text starts with `first` on.
std::vector<std::string> engineAndTraceLinesFrom(const std::vector<std::string>& all,
                                                 const std::string& first) {
  std::vector<std::string> tail;
  for (const std::string& line : all) {
    if (tail.empty() && line.rfind(first, 0) != 0) continue;
    tail.push_back(line);
  }
  return tail;
}

class StartResultTest : public ModuleTest, public ::testing::WithParamInterface<CodeCase> {};

// One fatal event with the code's text, then the closing trace as after 0.
TEST_P(StartResultTest, NonZeroStartResultIsReportedOnceThenStartedIsTraced) {
  step(Step::registerModule);
  wshost::engine::injectStartResult(GetParam().code);
  clearJournal();
  step(Step::connectModule);
  EXPECT_THAT(
      engineAndTraceLinesFrom(lines({"engine", "tlg"}), "engine Start result="),
      ElementsAre("engine Start result=" + std::to_string(GetParam().code),
                  fatalLine("kiv::Wirescribe::CheckErrorCode", GetParam().text),
                  traceLine(2, "kiv::Wirescribe::startWithSettings", "Wirescribe started")));
}

INSTANTIATE_TEST_SUITE_P(Codes, StartResultTest, ::testing::ValuesIn(kCodeCases),
                         [](const auto& param) { return std::string(param.param.name); });

class ExitCodeTest : public ModuleTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ExitCodeTest, NonZeroExitCodeIsReportedOnceThenExitcodeOkIsTraced) {
  step(Step::registerModule);
  step(Step::connectModule);
  wshost::engine::injectExitCode(GetParam().code);
  clearJournal();
  step(Step::stopModule);
  EXPECT_THAT(engineAndTraceLinesFrom(lines({"engine", "tlg"}), "engine GetExitCode result="),
              ElementsAre("engine GetExitCode result=" + std::to_string(GetParam().code),
                          fatalLine("kiv::Wirescribe::CheckErrorCode", GetParam().text),
                          traceLine(2, "kiv::Wirescribe::stop", "Wirescribe exitcode ok")));
}

INSTANTIATE_TEST_SUITE_P(Codes, ExitCodeTest, ::testing::ValuesIn(kCodeCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ModuleTest, ZeroStartResultReportsNothing) {
  step(Step::registerModule);
  clearJournal();
  step(Step::connectModule);
  EXPECT_THAT(
      engineAndTraceLinesFrom(lines({"engine", "tlg"}), "engine Start result="),
      ElementsAre("engine Start result=0",
                  traceLine(2, "kiv::Wirescribe::startWithSettings", "Wirescribe started")));
}

TEST_F(ModuleTest, ZeroExitCodeReportsNothing) {
  step(Step::registerModule);
  step(Step::connectModule);
  clearJournal();
  step(Step::stopModule);
  EXPECT_THAT(engineAndTraceLinesFrom(lines({"engine", "tlg"}), "engine GetExitCode result="),
              ElementsAre("engine GetExitCode result=0",
                          traceLine(2, "kiv::Wirescribe::stop", "Wirescribe exitcode ok")));
}

// A failed start leaves nothing to undo: the next stop is made as usual.
TEST_F(ModuleTest, StopAfterAFailedStartStillStopsTheEngine) {
  step(Step::registerModule);
  wshost::engine::injectStartResult(7);
  step(Step::connectModule);
  clearJournal();
  step(Step::stopModule);
  EXPECT_THAT(lines({"engine"}), ElementsAre("engine Stop", "engine GetExitCode result=0"));
}

}  // namespace
}  // namespace wstest
