/*
 * Checks how parseEngineOptions turns an argument vector into options and a list of problem texts.
 * Each table row pairs a vector with the options it should give, built by one helper, and with the
 * exact messages it should cause. A single parameterized test parses the row's vector once, then
 * compares the options field by field and the messages as an ordered list. Rows share no mutable
 * state, so their order is free. Together they pin down that a bad entry is reported while the
 * usable entries around it still take effect.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "options/engine_options.h"

namespace {

using ::testing::ElementsAreArray;
using wsengine::EngineOptions;
using wsengine::parseEngineOptions;

struct OptionsCase {
  // Becomes the last part of the test's name, so it must be unique in the table, not empty, and
  // made of letters and digits.
  const char* name;
  // Option and value are separate entries, and there is no slot for a program name: a leading
  // "999" is expected to be reported as a stray argument, not skipped.
  std::vector<std::string> args;
  EngineOptions expected;
  // Complete texts in the order they are reported; an empty list demands that nothing was
  // reported.
  std::vector<std::string> problems;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

// Host comes before port here, although the full vector in the table gives the port first. Both
// have the same type, so swapped arguments would still compile: {"-fwdport", "-1"} needs "-1" as
// the third argument.
EngineOptions options(bool ml, std::optional<std::string> host, std::optional<std::string> port,
                      std::optional<std::string> dir, bool keep, std::optional<int> files) {
  // A field not assigned below keeps the default of EngineOptions.
  EngineOptions o;
  o.managementRecords = ml;
  o.forwardHost = std::move(host);
  o.forwardPort = std::move(port);
  o.directory = std::move(dir);
  o.keep = keep;
  o.maxFiles = files;
  return o;
}

// Converts to both optional types that options() takes, so one short word marks an absent host,
// port, directory or file count.
const std::nullopt_t none = std::nullopt;

class ParseEngineOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ParseEngineOptions, GivesOptionsAndProblems) {
  const OptionsCase& c = GetParam();
  // Bad input comes back in the result beside the options, so rows with and without problems take
  // the same path.
  const wsengine::ParsedOptions parsed = parseEngineOptions(c.args);
  // These checks do not stop at the first mismatch, so one run shows each field that differs. A
  // field added to EngineOptions goes untested until it gets its own line here and a parameter in
  // options().
  EXPECT_EQ(parsed.options.managementRecords, c.expected.managementRecords);
  EXPECT_EQ(parsed.options.forwardHost, c.expected.forwardHost);
  // Compared as text, so "-1" has to come through unchanged.
  EXPECT_EQ(parsed.options.forwardPort, c.expected.forwardPort);
  // An absent value differs from an empty string: {"-dir", "", "-keep"} must leave the directory
  // unset.
  EXPECT_EQ(parsed.options.directory, c.expected.directory);
  EXPECT_EQ(parsed.options.keep, c.expected.keep);
  // Compared as a number: "0000000000007" must give 7.
  EXPECT_EQ(parsed.options.maxFiles, c.expected.maxFiles);
  // Count, order and wording must all match. For {"-files", "5", "-files", "x"} the repetition is
  // reported first and the bad value second, while the count stays 5.
  EXPECT_THAT(parsed.problems, ElementsAreArray(c.problems));
}

// The file count rows sit on both edges of the range: 1 and 2147483647 are taken, 0 and 2147483648
// refused, and 18446744073709551616 is one more than 64 unsigned bits hold. A value option takes
// the next entry even if it looks like an option: {"-fwdhost", "-ml"} sets the host to "-ml" and
// leaves managementRecords false. An unknown option takes nothing, so the "-ml" after "-verbose"
// still counts.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseEngineOptions,
    ::testing::Values(
        OptionsCase{"Nothing", {}, options(false, none, none, none, false, none), {}},
        OptionsCase{"TheModulesFullVector",
                    {"-ml", "-fwdport", "514", "-fwdhost", "collector", "-dir", "/var/log/ws",
                     "-keep", "-files", "999"},
                    options(true, "collector", "514", "/var/log/ws", true, 999),
                    {}},
        OptionsCase{
            "ManagementRecordsAlone", {"-ml"}, options(true, none, none, none, false, none), {}},
        OptionsCase{"PortTextAsGiven",
                    {"-fwdport", "-1"},
                    options(false, none, "-1", none, false, none),
                    {}},
        OptionsCase{"HostTakesTheNextEntryWhatever",
                    {"-fwdhost", "-ml"},
                    options(false, "-ml", none, none, false, none),
                    {}},
        OptionsCase{"DirectoryWithBlanks",
                    {"-dir", "C:\\log files"},
                    options(false, none, none, "C:\\log files", false, none),
                    {}},
        OptionsCase{"KeepAlone", {"-keep"}, options(false, none, none, none, true, none), {}},
        OptionsCase{"FilesOne", {"-files", "1"}, options(false, none, none, none, false, 1), {}},
        OptionsCase{"FilesIntMax",
                    {"-files", "2147483647"},
                    options(false, none, none, none, false, 2147483647),
                    {}},
        OptionsCase{"FilesZerosAhead",
                    {"-files", "0000000000007"},
                    options(false, none, none, none, false, 7),
                    {}},
        OptionsCase{"MissingPort",
                    {"-fwdport"},
                    options(false, none, none, none, false, none),
                    {"option -fwdport needs a value; ignored"}},
        OptionsCase{"MissingHost",
                    {"-ml", "-fwdhost"},
                    options(true, none, none, none, false, none),
                    {"option -fwdhost needs a value; ignored"}},
        OptionsCase{"MissingDirectory",
                    {"-dir"},
                    options(false, none, none, none, false, none),
                    {"option -dir needs a value; ignored"}},
        OptionsCase{"MissingFileCount",
                    {"-keep", "-files"},
                    options(false, none, none, none, true, none),
                    {"option -files needs a value; ignored"}},
        OptionsCase{"EmptyDirectory",
                    {"-dir", "", "-keep"},
                    options(false, none, none, none, true, none),
                    {"option -dir with an empty directory ignored"}},
        OptionsCase{
            "FilesZero",
            {"-files", "0"},
            options(false, none, none, none, false, none),
            {"option -files needs a whole number from 1 to 2147483647, not \"0\"; ignored"}},
        OptionsCase{
            "FilesNegative",
            {"-files", "-3"},
            options(false, none, none, none, false, none),
            {"option -files needs a whole number from 1 to 2147483647, not \"-3\"; ignored"}},
        OptionsCase{
            "FilesPlusSign",
            {"-files", "+3"},
            options(false, none, none, none, false, none),
            {"option -files needs a whole number from 1 to 2147483647, not \"+3\"; ignored"}},
        OptionsCase{
            "FilesTrailingText",
            {"-files", "12x"},
            options(false, none, none, none, false, none),
            {"option -files needs a whole number from 1 to 2147483647, not \"12x\"; ignored"}},
        OptionsCase{
            "FilesBlank",
            {"-files", " 5"},
            options(false, none, none, none, false, none),
            {"option -files needs a whole number from 1 to 2147483647, not \" 5\"; ignored"}},
        OptionsCase{"FilesTooLarge",
                    {"-files", "2147483648"},
                    options(false, none, none, none, false, none),
                    {"option -files needs a whole number from 1 to 2147483647, not \"2147483648\"; "
                     "ignored"}},
        OptionsCase{"FilesBeyond64Bits",
                    {"-files", "18446744073709551616"},
                    options(false, none, none, none, false, none),
                    {"option -files needs a whole number from 1 to 2147483647, not "
                     "\"18446744073709551616\"; ignored"}},
        OptionsCase{"FilesEmpty",
                    {"-files", ""},
                    options(false, none, none, none, false, none),
                    {"option -files needs a whole number from 1 to 2147483647, not \"\"; ignored"}},
        OptionsCase{"UnknownOption",
                    {"-verbose", "-ml"},
                    options(true, none, none, none, false, none),
                    {"unknown option \"-verbose\" ignored"}},
        OptionsCase{"StrayValue",
                    {"999", "-keep"},
                    options(false, none, none, none, true, none),
                    {"unexpected argument \"999\" ignored"}},
        OptionsCase{"EmptyEntry",
                    {""},
                    options(false, none, none, none, false, none),
                    {"unexpected argument \"\" ignored"}},
        OptionsCase{"OptionNamesAreCaseSensitive",
                    {"-ML"},
                    options(false, none, none, none, false, none),
                    {"unknown option \"-ML\" ignored"}},
        OptionsCase{"RepeatedValueLastCounts",
                    {"-dir", "a", "-dir", "b"},
                    options(false, none, none, "b", false, none),
                    {"option -dir given more than once; the last one counts"}},
        OptionsCase{"RepeatedFlag",
                    {"-ml", "-ml"},
                    options(true, none, none, none, false, none),
                    {"option -ml given more than once; the last one counts"}},
        OptionsCase{
            "RepeatedFilesWithABadLastKeepsTheGoodOne",
            {"-files", "5", "-files", "x"},
            options(false, none, none, none, false, 5),
            {"option -files given more than once; the last one counts",
             "option -files needs a whole number from 1 to 2147483647, not \"x\"; ignored"}}),
    [](const ::testing::TestParamInfo<OptionsCase>& tested) {
      // Without this function the tests would be numbered by position, and a row inserted in the
      // middle would rename those after it.
      return std::string(tested.param.name);
    });

}  // namespace
