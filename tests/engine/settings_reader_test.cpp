#include "config/settings_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAreArray;
using wsengine::kAnyLength;
using wsengine::SettingsReader;

struct NumberCase {
  const char* name;
  std::optional<std::string> text;  // WIRESCRIBE_N, when set
  std::size_t maxLength;
  int expected;
  std::vector<std::string> problems;
};

// Printed by its name in test output.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class SettingsReaderNumber : public ::testing::TestWithParam<NumberCase> {};

// WIRESCRIBE_N is a number from 5 to 50 with the default 20.
TEST_P(SettingsReaderNumber, TakesAValidValueOrReportsAndKeepsTheDefault) {
  const NumberCase& c = GetParam();
  std::map<std::string, std::string> variables;
  if (c.text) variables["WIRESCRIBE_N"] = *c.text;
  const wsengine::VariableLookup lookup = [&variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
  std::vector<std::string> problems;
  const SettingsReader reader(lookup, problems);
  int value = 20;
  reader.number("WIRESCRIBE_N", 5, 50, value, c.maxLength);
  std::chrono::seconds duration{20};
  reader.duration("WIRESCRIBE_N", 5, 50, duration, c.maxLength);
  EXPECT_EQ(value, c.expected);
  EXPECT_EQ(duration.count(), c.expected);
  // Read twice (as a number and as a duration): each read reports once.
  std::vector<std::string> expected = c.problems;
  expected.insert(expected.end(), c.problems.begin(), c.problems.end());
  EXPECT_THAT(problems, ElementsAreArray(expected));
}

const NumberCase kNumberCases[] = {
    {"NotSet", std::nullopt, kAnyLength, 20, {}},
    {"Lowest", "5", kAnyLength, 5, {}},
    {"Highest", "50", kAnyLength, 50, {}},
    {"ZerosAhead", "0000000042", kAnyLength, 42, {}},
    {"AtTheLengthBound", "042", 3, 42, {}},
    {"BeyondTheLengthBound",
     "0042",
     3,
     20,
     {"WIRESCRIBE_N=\"0042\" is not a number from 5 to 50; the default 20 is kept"}},
    {"BelowTheRange",
     "4",
     kAnyLength,
     20,
     {"WIRESCRIBE_N=\"4\" is not a number from 5 to 50; the default 20 is kept"}},
    {"AboveTheRange",
     "51",
     kAnyLength,
     20,
     {"WIRESCRIBE_N=\"51\" is not a number from 5 to 50; the default 20 is kept"}},
    {"Empty",
     "",
     kAnyLength,
     20,
     {"WIRESCRIBE_N=\"\" is not a number from 5 to 50; the default 20 is kept"}},
    {"Sign",
     "+7",
     kAnyLength,
     20,
     {"WIRESCRIBE_N=\"+7\" is not a number from 5 to 50; the default 20 is kept"}},
    {"Word",
     "seven",
     kAnyLength,
     20,
     {"WIRESCRIBE_N=\"seven\" is not a number from 5 to 50; the default 20 is kept"}},
};

INSTANTIATE_TEST_SUITE_P(Table, SettingsReaderNumber, ::testing::ValuesIn(kNumberCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(SettingsReader, RefuseAndProblemAddOneLineEach) {
  const wsengine::VariableLookup lookup = [](const char*) -> const char* { return nullptr; };
  std::vector<std::string> problems;
  const SettingsReader reader(lookup, problems);
  reader.refuse("WIRESCRIBE_X", "sctp", "\"udp\" or \"tcp\"", "udp");
  reader.problem("forwarding settings: out of memory; using the defaults");
  EXPECT_THAT(problems,
              ElementsAreArray({"WIRESCRIBE_X=\"sctp\" is not \"udp\" or \"tcp\"; the default udp "
                                "is kept",
                                "forwarding settings: out of memory; using the defaults"}));
}

TEST(SettingsReader, TextIsTheLookupsValue) {
  const wsengine::VariableLookup lookup = [](const char* name) -> const char* {
    return std::string(name) == "WIRESCRIBE_SET" ? "value" : nullptr;
  };
  std::vector<std::string> problems;
  const SettingsReader reader(lookup, problems);
  EXPECT_STREQ(reader.text("WIRESCRIBE_SET"), "value");
  EXPECT_EQ(reader.text("WIRESCRIBE_UNSET"), nullptr);
  EXPECT_TRUE(problems.empty());
}

}  // namespace
