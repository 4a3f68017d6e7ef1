// The engine's argument vector, the settings traces and the exit-code table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "engine/engine_control.h"
#include "storelib/store_control.h"
#include "support/module_host.h"
#include "support/settings.h"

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

const char* expectedExitText(int code) {
  switch (code) {
    case 1:
      return "Wirescribe exited with errorcode: EXIT_CODE_SOCKET_CREATION_FAILED";
    case 2:
      return "Wirescribe exited with errorcode: EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED";
    case 4:
      return "Wirescribe exited with errorcode: EXIT_CODE_SERVER_MODE_RECEIVE_THREAD_FAILED";
    case 5:
      return "Wirescribe exited with errorcode: EXIT_CODE_NO_RECEIVE_THREAD_CONFIG";
    case 6:
      return "Wirescribe exited with errorcode: EXIT_CODE_WSASTARTUP_FAILED";
    case 7:
      return "Wirescribe exited with errorcode: EXIT_CODE_WIRESCRIBE_ALREADY_STARTED";
    case 8:
      return "Wirescribe exited with errorcode: EXIT_CODE_NO_ACCEPT_THREAD_CONFIG";
    case 9:
      return "Wirescribe exited with errorcode: EXIT_CODE_WAIT_FUNCTION_FAILED";
    case 10:
      return "Wirescribe exited with errorcode: EXIT_CODE_FAILED_TO_CREATE_RECEIVE_THREAD";
    case 11:
      return "Wirescribe exited with errorcode: EXIT_CODE_ANOTHER_INSTANCE_ALREADY_RUNNING";
    default:
      return "Wirescribe exited with unknown errorcode.";
  }
}

std::vector<int> exitCodes() {
  std::vector<int> codes{INT_MIN, INT_MAX};
  for (int code = -1; code <= 12; ++code) codes.push_back(code);
  return codes;
}

class ExitCodeTest : public ModuleTest,
                     public ::testing::WithParamInterface<std::tuple<bool, int>> {};

// One fatal event with the code's text, then the operation's closing trace as
// after a zero code; 0 reports nothing.
TEST_P(ExitCodeTest, NonZeroCodeIsReportedOnceThenTheClosingTraceFollows) {
  const auto [onStart, code] = GetParam();
  step(Step::registerModule);
  if (onStart) {
    wshost::engine::injectStartResult(code);
  } else {
    step(Step::connectModule);
    wshost::engine::injectExitCode(code);
  }
  clearJournal();
  step(onStart ? Step::connectModule : Step::stopModule);

  const std::string function =
      onStart ? "kiv::Wirescribe::startWithSettings" : "kiv::Wirescribe::stop";
  const std::string closing = onStart ? "Wirescribe started" : "Wirescribe exitcode ok";
  const std::string result = onStart ? "engine Start result=" : "engine GetExitCode result=";
  std::vector<std::string> tail;
  bool seen = false;
  for (const std::string& line : lines({"engine", "tlg"})) {
    if (line.rfind(result, 0) == 0) seen = true;
    if (seen) tail.push_back(line);
  }
  std::vector<std::string> expected{result + std::to_string(code)};
  if (code != 0)
    expected.push_back(fatalLine("kiv::Wirescribe::CheckErrorCode", expectedExitText(code)));
  expected.push_back(traceLine(2, function, closing));
  EXPECT_THAT(tail, ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(Codes, ExitCodeTest,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(exitCodes())),
                         [](const auto& param) {
                           const int code = std::get<1>(param.param);
                           return std::string(std::get<0>(param.param) ? "Start" : "Exit") +
                                  (code < 0 ? "Minus" + std::to_string(-(long long)code)
                                            : std::to_string(code));
                         });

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
