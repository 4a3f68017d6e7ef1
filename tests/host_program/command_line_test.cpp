// The host program's command line: both forms of a value, "--", the short
// options, and the refusal of anything that is not an option.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program/bad_input.h"
#include "program/options.h"

namespace wshost::program {
namespace {

using ::testing::HasSubstr;

// What a command line gives, in one comparable form.
struct Parsed {
  // An option that was not given leaves "" here. The refusal cases below show that an explicitly
  // empty path is rejected, so "" cannot be mistaken for a given value.
  std::string module;
  std::string settings;
  std::string script;
  std::string journal;
  // 2 when the command line names no level, as the NoArguments case expects.
  int traceLevel;
  bool quiet;
  bool help;
  bool version;

  // Compares field by field: a field added to Parsed but left out here could differ without
  // failing a test.
  bool operator==(const Parsed& o) const {
    return module == o.module && settings == o.settings && script == o.script &&
           journal == o.journal && traceLevel == o.traceLevel && quiet == o.quiet &&
           help == o.help && version == o.version;
  }
};

// GoogleTest prints both sides of a failed EXPECT_EQ through this operator. It is found by
// argument-dependent lookup, so it has to stay in the namespace of Parsed.
std::ostream& operator<<(std::ostream& out, const Parsed& p) {
  return out << "module=" << p.module << " settings=" << p.settings << " script=" << p.script
             << " journal=" << p.journal << " level=" << p.traceLevel << " quiet=" << p.quiet
             << " help=" << p.help << " version=" << p.version;
}

// Flattens the optional file names with value_or(""), so that one comparison covers the whole
// result. The braces fill Parsed by position: swapping two of the strings would still compile and
// mix up the options.
Parsed parsed(const std::vector<std::string>& arguments) {
  const Options o = parseOptions(arguments);
  return {o.modulePath,
          o.settingsFile.value_or(""),
          o.scriptFile.value_or(""),
          o.journalFile.value_or(""),
          o.traceLevel,
          o.quiet,
          o.help,
          o.version};
}

struct GoodCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and made of
  // characters GoogleTest accepts there.
  const char* name;
  std::vector<std::string> arguments;
  // Written by position: module, settings, script, journal, level, quiet, help, version.
  Parsed expected;
};

std::ostream& operator<<(std::ostream& out, const GoodCase& c) { return out << c.name; }

class GoodCommandLineTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodCommandLineTest, GivesTheOptions) {
  EXPECT_EQ(parsed(GetParam().arguments), GetParam().expected);
}

// The '=' cases pin the split at the first equals sign: "--settings=a=b.conf" gives the value
// "a=b.conf". In the separate form the next argument is the value whatever it looks like, so
// "--script --odd-name" names a script. HighestLevel equals the default result, so it shows only
// that 2 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Lines, GoodCommandLineTest,
    ::testing::Values(
        GoodCase{"NoArguments", {}, {"", "", "", "", 2, false, false, false}},
        GoodCase{"ValuesInTheNextArgument",
                 {"--module", "m.so", "--settings", "s.conf", "--script", "-", "--journal", "j",
                  "--trace-level", "1", "--quiet"},
                 {"m.so", "s.conf", "-", "j", 1, true, false, false}},
        GoodCase{
            "ValuesAfterEquals",
            {"--module=m.so", "--settings=s.conf", "--script=-", "--journal=j", "--trace-level=0"},
            {"m.so", "s.conf", "-", "j", 0, false, false, false}},
        GoodCase{"EqualsInsideAValueAfterEquals",
                 {"--settings=a=b.conf"},
                 {"", "a=b.conf", "", "", 2, false, false, false}},
        GoodCase{"NextArgumentTakenAsValueEvenWithDashes",
                 {"--script", "--odd-name"},
                 {"", "", "--odd-name", "", 2, false, false, false}},
        GoodCase{
            "DoubleDashEndsTheOptions", {"--quiet", "--"}, {"", "", "", "", 2, true, false, false}},
        GoodCase{"ShortHelp", {"-h"}, {"", "", "", "", 2, false, true, false}},
        GoodCase{"ShortVersion", {"-V"}, {"", "", "", "", 2, false, false, true}},
        GoodCase{"LongVersion", {"--version"}, {"", "", "", "", 2, false, false, true}},
        GoodCase{"HighestLevel", {"--trace-level", "2"}, {"", "", "", "", 2, false, false, false}}),
    [](const auto& param) { return std::string(param.param.name); });

struct BadCase {
  const char* name;
  std::vector<std::string> arguments;
  // A part of the expected message, matched as a substring, so a case may leave out the beginning
  // or the end of the text.
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const BadCase& c) { return out << c.name; }

class BadCommandLineTest : public ::testing::TestWithParam<BadCase> {};

// The call is wrapped in a lambda because ThrowsMessage has to make it itself to catch the
// exception. An exception of another type than BadInput fails the test even if its text matches.
TEST_P(BadCommandLineTest, IsRefusedWithAMessageSayingWhy) {
  EXPECT_THAT([&] { parseOptions(GetParam().arguments); },
              ::testing::ThrowsMessage<BadInput>(HasSubstr(GetParam().message)));
}

// After "--" even a known option such as "--quiet" counts as a stray argument. An unknown option
// is reported without its value: "--colour=red" is named as '--colour'. In "--trace-level -1" the
// "-1" is first taken as the value and then refused for its range, not as an unknown short option.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadCommandLineTest,
    ::testing::Values(
        BadCase{"StrayArgument", {"--quiet", "stray"}, "unexpected argument 'stray' (see --help)"},
        BadCase{"LoneDash", {"-"}, "unexpected argument '-'"},
        BadCase{"ArgumentAfterDoubleDash", {"--", "--quiet"}, "unexpected argument '--quiet'"},
        BadCase{"UnknownLongOption", {"--verbose"}, "unknown option '--verbose'"},
        BadCase{"UnknownOptionWithValue", {"--colour=red"}, "unknown option '--colour'"},
        BadCase{"UnknownShortOption", {"-x"}, "unknown option '-x'"},
        BadCase{"MissingValue", {"--journal"}, "option --journal needs a value"},
        BadCase{"ValueForAFlag", {"--quiet=yes"}, "option --quiet takes no value"},
        BadCase{"EmptyModule", {"--module", ""}, "option --module needs a non-empty path"},
        BadCase{"EmptyModuleAfterEquals", {"--module="}, "option --module needs a non-empty path"},
        BadCase{"EmptySettings", {"--settings="}, "option --settings needs a non-empty path"},
        BadCase{"EmptyScript", {"--script", ""}, "option --script needs a non-empty path"},
        BadCase{"EmptyJournal", {"--journal="}, "option --journal needs a non-empty path"},
        BadCase{"LevelAboveTwo", {"--trace-level", "3"}, "--trace-level needs 0, 1 or 2, got '3'"},
        BadCase{"HugeLevel", {"--trace-level=2147483647"}, "needs 0, 1 or 2, got '2147483647'"},
        BadCase{"NegativeLevel", {"--trace-level", "-1"}, "needs 0, 1 or 2, got '-1'"},
        BadCase{"WordLevel", {"--trace-level", "two"}, "needs 0, 1 or 2, got 'two'"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace wshost::program
