// wirescribe-host catches mistakes where they are made: in the settings file
// (file, line and a hint; a value the store holds is kept and warned about,
// what is no value at all is refused), in --listen and WIRESCRIBE_LISTEN
// (refused before anything starts) and in a leading '~' of the directory.
// Each row runs the host as a process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "host_program/host_process.h"

namespace wstest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Sets (or, with nullopt, removes) a variable of this test's process, which
// its host child inherits.
void setVariable(const char* name, const std::optional<std::string>& value) {
#if defined(_WIN32)
  _putenv_s(name, value ? value->c_str() : "");
#else
  if (value) {
    setenv(name, value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe): before any thread starts
  } else {
    unsetenv(name);  // NOLINT(concurrency-mt-unsafe): before any thread starts
  }
#endif
}

// A scenario that reads every setting and hands them to the engine (which
// does not run: no --listen), so the journal shows what the store kept.
constexpr const char* kReadAll = "load\nup\ndown\nunload\n";

struct SettingsCase {
  const char* name;
  const char* content;  // of settings.conf
  int status;           // 0: kept with a warning (or none); 2: refused
  // The one line on standard error after "wirescribe-host: " (refused) or
  // "wirescribe-host: warning: " (kept) up to its hint; empty: no line at all.
  const char* message;
  const char* hint;  // a part of the same line: what to write instead
  const char* kept;  // status 0: a journal line's part showing the value the store kept
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

const SettingsCase kSettingsCases[] = {
    {"PortAboveTheRange", "port = 70000\n", 0, "settings.conf:1: port 70000 is outside 1..65535",
     "kept, as the store holds any signed 32-bit integer", R"("-fwdport","70000")"},
    {"NegativePort", "\nport = -5\n", 0, "settings.conf:2: port -5 is outside 1..65535",
     "kept, as the store holds any signed 32-bit integer", R"("-fwdport","-5")"},
    {"PortZeroWithAHost", "hostname = localhost\nport = 0\n", 0,
     "settings.conf:2: port 0 is outside 1..65535",
     "the engine forwards to port 514 of 'localhost'", R"("id":231,"index":0,"value":0})"},
    {"MlLoggingTwo", "ml_logging = 2\n", 0,
     "settings.conf:1: ml_logging 2 is neither 1 (on) nor 0 (off)", "write 1 or 0",
     R"("id":658,"index":0,"value":2})"},
    {"HostnameWithAPort", "hostname = 127.0.0.1:5140\nport = 5140\n", 0,
     "settings.conf:1: hostname '127.0.0.1:5140' holds a port (':5140')",
     "write 'hostname = 127.0.0.1' and 'port = 5140'", R"("-fwdhost","127.0.0.1:5140")"},
    {"HostnameWithABracketedIpv6AndAPort", "hostname = [::1]:6000\n", 0,
     "settings.conf:1: hostname '[::1]:6000' holds a port (':6000')",
     "write 'hostname = ::1' and 'port = 6000'", R"("-fwdhost","[::1]:6000")"},
    {"HostnameWithAScheme", "hostname = udp://collector\n", 0,
     "settings.conf:1: hostname 'udp://collector' holds a scheme", "names a host only",
     R"("-fwdhost","udp://collector")"},
    {"HostnameWithATrailingComment", "hostname = loghost # the main one\n", 0,
     "settings.conf:1: hostname 'loghost # the main one' holds '# the main one', which reads as "
     "a comment",
     "write the comment on a line of its own, 'hostname = loghost'",
     R"("-fwdhost","loghost # the main one")"},
    {"RecordsKeptNowhere", "hostname =\ndirectory =\n", 0,
     "settings.conf: records are kept nowhere: directory is empty and hostname is empty",
     "neither written nor forwarded", R"("argv":["-ml","-fwdport","5140"])"},
    {"BareIpv6HostnameIsFine", "hostname = ::1\n", 0, "", "", R"("-fwdhost","::1")"},
    {"PortZeroWithoutAHostIsFine", "hostname =\nport = 0\ndirectory = logs\n", 0, "", "",
     R"("argv":["-ml","-dir","logs","-keep","-files","999"])"},
    {"PortWithATrailingComment", "port = 5140 # collector\n", 2,
     "settings.conf:1: value '5140 # collector' of port ends in a comment ('# collector')",
     "write 'port = 5140' and the comment on a line of its own", ""},
    {"MlLoggingAsAWord", "ml_logging = yes\n", 2,
     "settings.conf:1: value 'yes' of ml_logging is not a number", "use 1 (on) or 0 (off)", ""},
    {"PortAsAWord", "port = fifty\n", 2,
     "settings.conf:1: value 'fifty' of port is not a signed 32-bit integer",
     "a port is a number from 1 to 65535", ""},
    {"PortBeyondThirtyTwoBits", "port = 4294967296\n", 2,
     "settings.conf:1: value '4294967296' of port is not a signed 32-bit integer",
     "a port is a number from 1 to 65535", ""},
};

class SettingsMistake : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsMistake, IsReportedWithFileLineAndHintAndKeptOrRefused) {
  const SettingsCase& c = GetParam();
  const TempDirectory temp;
  const std::string& dir = temp.path();
  writeText(dir + "/settings.conf", c.content);
  HostProcess host({"--quiet", "--settings", dir + "/settings.conf", "--script", "-", "--journal",
                    dir + "/j.jsonl"},
                   kReadAll);
  EXPECT_EQ(host.wait(), c.status) << host.err();
  const std::vector<std::string> err = linesOf(host.err());
  if (std::string(c.message).empty()) {
    EXPECT_THAT(err, IsEmpty());
  } else {
    ASSERT_EQ(err.size(), 1u) << host.err();
    const std::string prefix = c.status == 0 ? "wirescribe-host: warning: " : "wirescribe-host: ";
    EXPECT_THAT(err[0], StartsWith(prefix + dir + "/" + c.message));
    EXPECT_THAT(err[0], HasSubstr(c.hint));
  }
  const std::string journal = readText(dir + "/j.jsonl");
  if (c.status == 0) {
    EXPECT_THAT(journal, HasSubstr(c.kept));
  } else {
    EXPECT_THAT(journal, IsEmpty()) << "nothing starts after a refused settings file";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsMistake, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct ListenCase {
  const char* name;
  std::vector<std::string> arguments;   // besides --quiet and --journal
  std::optional<std::string> variable;  // WIRESCRIBE_LISTEN; nullopt: not set
  const char* message;
};

void PrintTo(const ListenCase& c, std::ostream* os) { *os << c.name; }

const ListenCase kListenCases[] = {
    {"OptionWithoutScheme",
     {"--listen", "127.0.0.1:5514"},
     std::nullopt,
     "--listen '127.0.0.1:5514': listen address '127.0.0.1:5514': expected udp://HOST:PORT, "
     "tcp://HOST:PORT or tls://HOST:PORT"},
    {"OptionWithoutPort",
     {"--listen", "udp://127.0.0.1"},
     std::nullopt,
     "--listen 'udp://127.0.0.1': listen address 'udp://127.0.0.1': expected HOST:PORT"},
    {"OptionWithAPortBeyondTheRange",
     {"--listen", "udp://127.0.0.1:0,tcp://127.0.0.1:70000"},
     std::nullopt,
     "listen address 'tcp://127.0.0.1:70000': the port must be a number from 0 to 65535"},
    {"EmptyOption", {"--listen", ""}, std::nullopt, "--listen '': no listen address configured"},
    {"OptionInAScenario",
     {"--listen", "tcp//127.0.0.1:0", "--script", "-"},
     std::nullopt,
     "--listen 'tcp//127.0.0.1:0': listen address 'tcp//127.0.0.1:0': expected udp://HOST:PORT"},
    {"VariableWithoutScheme",
     {},
     "127.0.0.1:5514",
     "WIRESCRIBE_LISTEN=\"127.0.0.1:5514\": listen address '127.0.0.1:5514': expected "
     "udp://HOST:PORT, tcp://HOST:PORT or tls://HOST:PORT"},
    {"EmptyVariable", {}, "", "WIRESCRIBE_LISTEN=\"\": no listen address configured"},
    {"VariableWithABadHost",
     {},
     "udp://local host:5514",
     "listen address 'udp://local host:5514': bad host name"},
};

class BadListenAddress : public ::testing::TestWithParam<ListenCase> {};

// Refused as bad input, before anything starts: exit status 2, one line,
// no transcript and no journal.
TEST_P(BadListenAddress, IsRefusedBeforeAnythingStarts) {
  const ListenCase& c = GetParam();
#if defined(_WIN32)
  if (c.variable && c.variable->empty()) {
    GTEST_SKIP() << "Windows holds no empty variable: setting one removes it";
  }
#endif
  setVariable("WIRESCRIBE_LISTEN", c.variable);
  const TempDirectory temp;
  std::vector<std::string> arguments{"--journal", temp.path() + "/j.jsonl"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  HostProcess host(arguments, kReadAll);
  EXPECT_EQ(host.wait(), 2);
  const std::vector<std::string> err = linesOf(host.err());
  ASSERT_EQ(err.size(), 1u) << host.err();
  EXPECT_THAT(err[0], StartsWith("wirescribe-host: "));
  EXPECT_THAT(err[0], HasSubstr(c.message));
  EXPECT_THAT(host.out(), IsEmpty());
  EXPECT_THAT(readText(temp.path() + "/j.jsonl"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Addresses, BadListenAddress, ::testing::ValuesIn(kListenCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A scenario without --listen runs no engine, so WIRESCRIBE_LISTEN is not
// its concern.
TEST(ListenVariable, IsNotCheckedForAScenarioThatRunsNoEngine) {
  setVariable("WIRESCRIBE_LISTEN", "127.0.0.1:5514");
  HostProcess host({"--quiet", "--script", "-"}, kReadAll);
  EXPECT_EQ(host.wait(), 0) << host.err();
  EXPECT_THAT(host.err(), IsEmpty());
}

struct HomeCase {
  const char* name;
  const char* directory;            // as the settings file writes it
  std::optional<std::string> home;  // HOME; "H" stands for the case's folder
  int status;
  const char* taken;    // status 0: the directory the engine gets, "H/..." as above
  const char* message;  // status 2: part of the one line on standard error
};

void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }

const HomeCase kHomeCases[] = {
    {"TildeSlash", "~/logs", "H", 0, "H/logs", ""},
    {"TildeAlone", "~", "H", 0, "H", ""},
    {"HomeWithATrailingSlash", "~/logs", "H/", 0, "H/logs", ""},
    {"TildeInsideIsKept", "logs/~/x", "H", 0, "logs/~/x", ""},
    {"AnotherUsersHome", "~bob/logs", "H", 2, "",
     "settings.conf:1: directory '~bob/logs': '~bob' names another user's home folder"},
    {"HomeNotSet", "~/logs", std::nullopt, 2, "",
     "settings.conf:1: directory '~/logs': '~' stands for the home folder, but HOME is not set"},
};

std::string withHome(std::string text, const std::string& home) {
  if (text.rfind('H', 0) == 0) text.replace(0, 1, home);
  return text;
}

class HomeDirectory : public ::testing::TestWithParam<HomeCase> {};

// A leading '~' is the home folder: the engine gets the whole path and the
// transcript says so; what cannot be expanded is refused.
TEST_P(HomeDirectory, IsExpandedFromHomeOrRefused) {
  const HomeCase& c = GetParam();
  const TempDirectory temp;
  const std::string& dir = temp.path();
  setVariable("HOME", c.home ? std::optional<std::string>(withHome(*c.home, dir)) : std::nullopt);
#if defined(_WIN32)
  // Without HOME, Windows takes USERPROFILE.
  if (!c.home) setVariable("USERPROFILE", std::nullopt);
#endif
  writeText(dir + "/settings.conf", std::string("directory = ") + c.directory + "\n");
  HostProcess host(
      {"--settings", dir + "/settings.conf", "--script", "-", "--journal", dir + "/j.jsonl"},
      kReadAll);
  EXPECT_EQ(host.wait(), c.status) << host.err();
  if (c.status == 0) {
    const std::string taken = withHome(c.taken, dir);
    EXPECT_THAT(host.err(), IsEmpty());
    EXPECT_THAT(readText(dir + "/j.jsonl"), HasSubstr(R"("-dir",")" + taken + "\""));
    if (std::string(c.directory) != taken) {
      EXPECT_THAT(host.out(), HasSubstr("[host] " + dir + "/settings.conf:1: directory '" +
                                        c.directory + "' is taken as '" + taken + "'"));
    }
  } else {
    const std::vector<std::string> err = linesOf(host.err());
    ASSERT_EQ(err.size(), 1u) << host.err();
    EXPECT_THAT(err[0], HasSubstr(dir + "/" + c.message));
    EXPECT_THAT(host.out(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, HomeDirectory, ::testing::ValuesIn(kHomeCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace wstest
