// wirescribe-host as a whole: bad input, exit statuses, transcript, journal and
// the live mode, each run as its own process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "host_program/host_process.h"
#include "program/setting_keys.h"
#include "storelib/store_control.h"

namespace wstest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::vector<std::string> jsonLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line not yet finished
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

struct BadInputCase {
  const char* name;
  std::vector<std::string> arguments;  // "DIR" stands for the case's directory
  std::string settings;                // written to DIR/settings.conf when not empty
  std::string script;                  // written to DIR/run.scenario when not empty
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const BadInputCase& c) { return out << c.name; }

const BadInputCase kBadInputCases[] = {
    {"UnknownOption", {"--bogus"}, "", "", "unknown option '--bogus'"},
    {"MissingValue", {"--settings"}, "", "", "option --settings needs a value"},
    {"MissingSettingsFile", {"--settings", "DIR/absent.conf"}, "", "", "absent.conf: cannot read"},
    {"LineWithoutEquals",
     {"--settings", "DIR/settings.conf"},
     "port = 1\nhostname\n",
     "",
     "settings.conf:2: expected 'key = value'"},
    {"UnknownKey",
     {"--settings", "DIR/settings.conf"},
     "colour = red\n",
     "",
     "settings.conf:1: unknown key 'colour'"},
    {"PortOutOfRange",
     {"--settings", "DIR/settings.conf"},
     "\nport = 4294967296\n",
     "",
     "settings.conf:2: value '4294967296' of port is not a signed 32-bit integer"},
    {"MissingScript", {"--script", "DIR/absent.scenario"}, "", "", "absent.scenario: cannot read"},
    {"BadScriptLine",
     {"--script", "DIR/run.scenario"},
     "",
     "load\nup\nexplode\n",
     "run.scenario:3: unknown command 'explode'"},
    {"ModuleNotLoadable", {"--module", "DIR/absent.so"}, "", "", "cannot load module library"},
    {"LibraryWithoutExport",
     {"--module", "BIN/" WIRESCRIBE_TLG_NAME},
     "",
     "",
     "has no export GetMfw2Module"},
    {"ScriptLoadsAMissingModule",
     {"--script", "DIR/run.scenario"},
     "",
     "load DIR/none.so\nup\n",
     "cannot load module library"},
};

// "DIR" becomes the case's directory, "BIN" the folder of the built binaries.
std::string substitute(std::string text, const std::string& dir) {
  for (const auto& [mark, path] : {std::pair<std::string, std::string>{"DIR", dir},
                                   std::pair<std::string, std::string>{"BIN", binaryDirectory()}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), path);
      at += path.size();
    }
  }
  return text;
}

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

// One line on standard error, exit status 2, and nothing started: no
// transcript and no journal.
TEST_P(BadInputTest, OneLineOnStandardErrorAndExitStatusTwo) {
  const BadInputCase& c = GetParam();
  const TempDirectory temp;
  const std::string& dir = temp.path();
  if (!c.settings.empty()) writeText(dir + "/settings.conf", c.settings);
  if (!c.script.empty()) writeText(dir + "/run.scenario", substitute(c.script, dir));
  std::vector<std::string> arguments{"--journal", dir + "/journal.jsonl"};
  for (const std::string& a : c.arguments) arguments.push_back(substitute(a, dir));

  HostProcess host(arguments);
  EXPECT_EQ(host.wait(), 2);
  const std::string err = host.err();
  EXPECT_THAT(err, HasSubstr(c.message));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_THAT(host.out(), IsEmpty());
  EXPECT_THAT(readText(dir + "/journal.jsonl"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, ::testing::ValuesIn(kBadInputCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(HostProgram, HelpDescribesEveryOptionAndCommand) {
  HostProcess host({"--help"});
  EXPECT_EQ(host.wait(), 0);
  const std::string out = host.out();
  for (const char* word : {"--module",
                           "--settings",
                           "--script",
                           "--journal",
                           "--trace-level",
                           "--quiet",
                           "--help",
                           "--version",
                           "load [PATH]",
                           "unload",
                           "getmodule",
                           "up / down",
                           "set KEY",
                           "notify KEY",
                           "trace LEVEL",
                           "engine start-result",
                           "engine exit-code",
                           "tarni service empty",
                           "tarni client empty",
                           "tarni firewall-control empty",
                           "store fail KEY",
                           "sleep MS"}) {
    SCOPED_TRACE(word);
    EXPECT_THAT(out, HasSubstr(word));
  }
}

TEST(HostProgram, ScriptFromStandardInputWritesTheTranscriptAndJournal) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  HostProcess host({"--script", "-", "--journal", dir + "/j.jsonl"},
                   "load\nup\ntarni firewall-control empty\nconnectModule\ndown\n");
  EXPECT_EQ(host.wait(), 0);
  const std::string out = host.out();
  EXPECT_THAT(out, HasSubstr("[store] getChild id=" +
                             std::to_string(wshost::store::kSettingsParentNode) + " index=0"));
  EXPECT_THAT(out, HasSubstr("[trace L1] kiv::Module::connectModule: connectModule"));
  EXPECT_THAT(out, HasSubstr("*** [FATAL 11504] kiv::Wirescribe::connectModule: "
                             "Failed to get TARNI firewall control"));
  EXPECT_THAT(out, HasSubstr("[host] connectModule: confirmed"));
  const auto journal = jsonLines(readText(dir + "/j.jsonl"));
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.front(), R"({"seq":1,"svc":"host","op":"command","line":1,"text":"load"})");
  EXPECT_TRUE(hasLine(journal, R"("op":"unload")")) << "the host unloads at the end of a script";
}

TEST(HostProgram, UnconfirmedStepGivesExitStatusOneAndTheRestStillRuns) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  HostProcess host({"--script", "-", "--journal", dir + "/j.jsonl"},
                   "load\nregisterModule\nstore fail " +
                       std::to_string(wshost::program::kDirectoryId) +
                       "\nconnectModule\nstopModule\n");
  EXPECT_EQ(host.wait(), 1);
  EXPECT_THAT(host.out(),
              HasSubstr("connectModule: NOT confirmed (threw: store: injected failure"));
  const auto journal = jsonLines(readText(dir + "/j.jsonl"));
  EXPECT_TRUE(hasLine(journal, R"("svc":"mfw2","op":"error","step":"connectModule")"));
  EXPECT_TRUE(hasLine(journal, R"("svc":"mfw2","op":"confirm","step":"stopModule")"));
}

TEST(HostProgram, TraceLevelZeroSilencesTracesButNotFatalEvents) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  HostProcess host(
      {"--quiet", "--trace-level", "0", "--script", "-", "--journal", dir + "/j.jsonl"},
      "load\nengine start-result 1\nup\n");
  EXPECT_EQ(host.wait(), 0);
  EXPECT_THAT(host.out(), IsEmpty());
  const auto journal = jsonLines(readText(dir + "/j.jsonl"));
  EXPECT_FALSE(hasLine(journal, R"("op":"trace")"));
  EXPECT_TRUE(hasLine(journal, "EXIT_CODE_SOCKET_CREATION_FAILED"));
}

// The live mode stops on SIGINT or SIGTERM, which only POSIX can send.
#if defined(_WIN32)
#define LIVE_TEST(name) TEST(HostProgramLive, DISABLED_##name)
#else
#define LIVE_TEST(name) TEST(HostProgramLive, name)
#endif

// Start on a settings file, see the engine start, save a change (first
// half-written, as an editor may leave it), see the restart with the new
// values, then SIGTERM runs the shut-down order and the host exits 0.
LIVE_TEST(FollowsTheSettingsFileAndShutsDownOnSigterm) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  const std::string settings = dir + "/settings.conf";
  const std::string journalFile = dir + "/j.jsonl";
  // Host names with an empty label: the resolver refuses them without asking
  // a server, so nothing leaves loopback.
  writeText(settings, "hostname = before..invalid\nport = 5140\ndirectory = " + dir + "/logs\n");
  HostProcess host({"--quiet", "--settings", settings, "--journal", journalFile, "--listen",
                    "udp://127.0.0.1:0,tcp://127.0.0.1:0"});
  const auto journal = [&] { return jsonLines(readText(journalFile)); };

  ASSERT_TRUE(eventually([&] { return hasLine(journal(), R"("step":"startModule")"); }))
      << host.err();
  EXPECT_TRUE(
      hasLine(journal(), R"("argv":["-ml","-fwdport","5140","-fwdhost","before..invalid",)"));

  writeText(settings, "hostname = after..invalid\nport");
  // The half-written save stays on disk a moment, as an editor's may: the
  // pause is the case, not a wait for the host.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  writeText(settings, "hostname = after..invalid\nport = 6000\ndirectory = " + dir + "/logs\n");
  ASSERT_TRUE(eventually([&] {
    return hasLine(journal(), R"("argv":["-ml","-fwdport","6000","-fwdhost","after..invalid",)");
  })) << readText(journalFile);

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
  // The engine forwards to the hosts the settings name; these do not resolve,
  // which it reports. Nothing else goes to standard error.
  std::vector<std::string> otherErrors;
  std::istringstream errLines(host.err());
  for (std::string line; std::getline(errLines, line);) {
    if (line.find("forwarding: cannot resolve") == std::string::npos) otherErrors.push_back(line);
  }
  EXPECT_THAT(otherErrors, IsEmpty()) << host.err();

  const auto all = journal();
  std::vector<std::string> tail;
  const std::vector<std::string> order{
      R"("op":"call","step":"stopModule")", R"("op":"call","step":"infraStopModule")",
      R"("op":"call","step":"disconnectModule")", R"("op":"call","step":"terminateModule")",
      R"("op":"unload")"};
  std::size_t next = 0;
  for (const std::string& line : all) {
    if (next < order.size() && line.find(order[next]) != std::string::npos) ++next;
  }
  EXPECT_EQ(next, order.size()) << "shut-down order incomplete";
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) {
                            return l.find(R"("op":"notify")") != std::string::npos;
                          }),
            2)
      << "one notification for each changed attribute";
}

// A save caught half-way can parse: each partial content below is a valid
// settings file with a truncated host name. The host sees each one on at most
// one poll, since the next follows sooner than the poll after, so none of them
// is applied; only the whole save, which stays, is.
LIVE_TEST(AppliesAContentOnlyOnceItReadsTheSameTwice) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  const std::string settings = dir + "/settings.conf";
  const std::string journalFile = dir + "/j.jsonl";
  writeText(settings, "hostname = before..invalid\n");
  HostProcess host({"--quiet", "--settings", settings, "--journal", journalFile});
  const auto journal = [&] { return jsonLines(readText(journalFile)); };
  ASSERT_TRUE(eventually([&] { return hasLine(journal(), R"("step":"startModule")"); }))
      << host.err();

  const std::string name = "after-the-whole-save-is-written..invalid";
  // Each content replaces the file whole (a rename), so the host never reads
  // the empty file between a truncation and its write: only the partial
  // contents below are the case.
  const auto save = [&](const std::string& text) {
    writeText(settings + ".next", text);
    std::filesystem::rename(settings + ".next", settings);
  };
  for (std::size_t length = 1; length < name.size(); ++length) {
    save("hostname = " + name.substr(0, length) + "\n");
    // Paced to follow sooner than the host's next poll: the pace is the case.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  save("hostname = " + name + "\n");
  ASSERT_TRUE(eventually([&] { return hasLine(journal(), R"("-fwdhost",")" + name + "\""); }))
      << readText(journalFile);

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
  std::vector<std::string> hostnameWrites;
  for (const std::string& line : journal()) {
    if (line.find(R"("op":"getString","id":)" + std::to_string(wshost::program::kHostnameId) +
                  ",") != std::string::npos)
      hostnameWrites.push_back(line);
  }
  EXPECT_THAT(hostnameWrites, ElementsAre(HasSubstr(R"("value":"before..invalid")"),
                                          HasSubstr("\"value\":\"" + name + "\"")));
}

// A file that stays malformed is reported once, naming file and line, and the
// settings in force stay; a later good save is applied.
LIVE_TEST(ReportsASettingsFileThatStaysMalformedAndKeepsRunning) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  const std::string settings = dir + "/settings.conf";
  const std::string journalFile = dir + "/j.jsonl";
  writeText(settings, "port = 5140\ndirectory = " + dir + "/logs\n");
  HostProcess host({"--quiet", "--settings", settings, "--journal", journalFile, "--listen",
                    "udp://127.0.0.1:0,tcp://127.0.0.1:0"});
  const auto journal = [&] { return jsonLines(readText(journalFile)); };
  ASSERT_TRUE(eventually([&] { return hasLine(journal(), R"("step":"startModule")"); }));

  writeText(settings, "port = 5140\ndirectory = " + dir + "/logs\nspeed = 9\n");
  ASSERT_TRUE(eventually([&] { return !host.err().empty(); }));
  EXPECT_THAT(host.err(), HasSubstr("settings.conf:3: unknown key 'speed' (known:"));
  EXPECT_FALSE(hasLine(journal(), R"("op":"notify")"));

  writeText(settings, "port = 7\ndirectory = " + dir + "/logs\n");
  ASSERT_TRUE(eventually([&] { return hasLine(journal(), R"("-fwdport","7",)"); }));
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
  const std::string err = host.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Without --settings the built-in settings run, and SIGINT stops it as well.
LIVE_TEST(RunsWithoutArgumentsAndStopsOnSigint) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  HostProcess host({"--journal", dir + "/j.jsonl"});
  ASSERT_TRUE(eventually(
      [&] { return hasLine(jsonLines(readText(dir + "/j.jsonl")), R"("step":"startModule")"); }));
  host.signal(SIGINT);
  EXPECT_EQ(host.wait(), 0);
  EXPECT_THAT(host.out(), HasSubstr("[host] running on the built-in settings"));
  EXPECT_THAT(host.out(), HasSubstr("[host] terminateModule: confirmed"));
}

}  // namespace
}  // namespace wstest
