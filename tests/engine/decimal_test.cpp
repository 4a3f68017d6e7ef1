#include "text/decimal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

using wsengine::kAnyLength;

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

struct DecimalCase {
  const char* name;
  std::string text;
  std::uint64_t low;
  std::uint64_t high;
  std::size_t maxLength;
  std::optional<std::uint64_t> expected;
};

// Printed by its name in test output.
void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }

class ParseDecimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(ParseDecimal, TakesDigitsInRangeOnly) {
  const DecimalCase& c = GetParam();
  EXPECT_EQ(wsengine::parseDecimal(c.text, c.low, c.high, c.maxLength), c.expected);
}

const DecimalCase kCases[] = {
    {"Zero", "0", 0, kMax64, kAnyLength, 0},
    {"OneDigit", "7", 0, kMax64, kAnyLength, 7},
    {"Largest64Bit", "18446744073709551615", 0, kMax64, kAnyLength, kMax64},
    {"ZerosAhead", "000042", 0, kMax64, kAnyLength, 42},
    {"ZerosAheadOfTheLargest", "0000018446744073709551615", 0, kMax64, kAnyLength, kMax64},
    {"TheLowestBound", "1", 1, 65535, kAnyLength, 1},
    {"TheHighestBound", "65535", 1, 65535, kAnyLength, 65535},
    {"BelowTheLowestBound", "0", 1, 65535, kAnyLength, std::nullopt},
    {"AboveTheHighestBound", "65536", 1, 65535, kAnyLength, std::nullopt},
    {"AtTheLengthBound", "00080", 0, 65535, 5, 80},
    {"BeyondTheLengthBound", "000080", 0, 65535, 5, std::nullopt},
    {"Beyond64Bits", "18446744073709551616", 0, kMax64, kAnyLength, std::nullopt},
    {"FarBeyond64Bits", "99999999999999999999999", 0, kMax64, kAnyLength, std::nullopt},
    {"Empty", "", 0, kMax64, kAnyLength, std::nullopt},
    {"PlusSign", "+3", 0, kMax64, kAnyLength, std::nullopt},
    {"MinusSign", "-3", 0, kMax64, kAnyLength, std::nullopt},
    {"MinusZero", "-0", 0, kMax64, kAnyLength, std::nullopt},
    {"BlankAhead", " 5", 0, kMax64, kAnyLength, std::nullopt},
    {"BlankBehind", "5 ", 0, kMax64, kAnyLength, std::nullopt},
    {"TabAhead", "\t5", 0, kMax64, kAnyLength, std::nullopt},
    {"TrailingLetter", "12x", 0, kMax64, kAnyLength, std::nullopt},
    {"Fraction", "1.5", 0, kMax64, kAnyLength, std::nullopt},
    {"Hexadecimal", "0x10", 0, kMax64, kAnyLength, std::nullopt},
    {"Exponent", "1e3", 0, kMax64, kAnyLength, std::nullopt},
    {"Word", "ten", 0, kMax64, kAnyLength, std::nullopt},
    {"NulInside",
     std::string("1\0"
                 "2",
                 3),
     0, kMax64, kAnyLength, std::nullopt},
    {"NonAsciiDigit", "\xd9\xa3", 0, kMax64, kAnyLength, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseDecimal, ::testing::ValuesIn(kCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(ParseDecimal, WithoutBoundsTakesAny64BitNumber) {
  EXPECT_EQ(wsengine::parseDecimal("0"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(wsengine::parseDecimal("18446744073709551615"), std::optional<std::uint64_t>(kMax64));
  EXPECT_EQ(wsengine::parseDecimal("18446744073709551616"), std::nullopt);
}

}  // namespace
