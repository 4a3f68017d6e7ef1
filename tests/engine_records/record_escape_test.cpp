#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "records/record_escape.h"

namespace {

using wsengine::escapeRecordText;
using wsengine::unescapeRecordText;

struct EscapeCase {
  std::string raw;
  std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << '"' << c.escaped << '"'; }

std::string hexEscape(int byte) {
  static const char* const kHex = "0123456789abcdef";
  return std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xf];
}

// Every byte that is escaped, with its escape, plus the cases around them.
std::vector<EscapeCase> escapeTable() {
  std::vector<EscapeCase> cases;
  for (int byte = 0; byte < 0x20; ++byte) {
    std::string escaped;
    switch (byte) {
      case 0:
        escaped = "\\0";
        break;
      case '\t':
        escaped = "\\t";
        break;
      case '\n':
        escaped = "\\n";
        break;
      case '\r':
        escaped = "\\r";
        break;
      default:
        escaped = hexEscape(byte);
    }
    cases.push_back({std::string(1, static_cast<char>(byte)), escaped});
  }
  cases.push_back({"\x7f", "\\x7f"});
  cases.push_back({"\\", "\\\\"});
  cases.push_back({"", ""});
  cases.push_back({" ", " "});
  cases.push_back({"~", "~"});
  cases.push_back({"\x80", "\x80"});
  cases.push_back({"\xff", "\xff"});
  cases.push_back({"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"});
  cases.push_back({"a\\n", "a\\\\n"});
  cases.push_back({"line one\r\nline two\n", "line one\\r\\nline two\\n"});
  cases.push_back({std::string("a\0b", 3), "a\\0b"});
  cases.push_back({"<14>1 - - - - - \x1b[0m", "<14>1 - - - - - \\x1b[0m"});
  return cases;
}

class RecordEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RecordEscape, EscapesAndRecoversTheBytes) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(escapeRecordText(c.raw), c.escaped);
  EXPECT_EQ(unescapeRecordText(c.escaped), std::optional<std::string>(c.raw));
}

INSTANTIATE_TEST_SUITE_P(EveryEscapedByteAndItsNeighbours, RecordEscape,
                         ::testing::ValuesIn(escapeTable()));

class RecordUnescapeRejects : public ::testing::TestWithParam<std::string> {};

TEST_P(RecordUnescapeRejects, WhatNoEscapeGives) {
  EXPECT_EQ(unescapeRecordText(GetParam()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordUnescapeRejects,
                         ::testing::Values("\\", "a\\", "\\q", "\\x", "\\x4", "\\xg0", "\\x41",
                                           "\\x0a", "\\x5c", "\\xFF", "\\x80", "raw\nline",
                                           "raw\ttab", std::string("nul\0", 4)));

TEST(RecordEscapeProperty, RandomBytesRoundTripOnOneLine) {
  // A new seed each run, named on failure so the case can be replayed.
  const std::random_device::result_type seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> length(0, 300);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 3000; ++round) {
    std::string raw(static_cast<std::size_t>(length(random)), '\0');
    for (char& c : raw) c = static_cast<char>(byte(random));
    const std::string escaped = escapeRecordText(raw);
    ASSERT_LE(escaped.size(), wsengine::maxEscapedSize(raw.size()));
    for (const char c : escaped) {
      const auto u = static_cast<unsigned char>(c);
      ASSERT_FALSE(u < 0x20 || u == 0x7f) << "control byte " << int{u} << " in the escape";
    }
    ASSERT_EQ(unescapeRecordText(escaped), std::optional<std::string>(raw));
  }
}

TEST(RecordEscapeProperty, LongPlainRunsWithRareControlBytesRoundTrip) {
  // Mostly bytes that pass unchanged (high bytes included), so long runs go
  // the fast way, with an escaped byte now and then at every offset.
  const std::random_device::result_type seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> length(0, 200);
  std::uniform_int_distribution<int> plain(0x20, 0xff);
  std::uniform_int_distribution<int> special(0, 33);
  std::uniform_int_distribution<int> oneIn(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string raw(static_cast<std::size_t>(length(random)), '\0');
    for (char& c : raw) {
      int b = plain(random);
      if (b == 0x7f || b == '\\' || oneIn(random) == 0) {
        const int s = special(random);
        b = s < 32 ? s : (s == 32 ? 0x7f : '\\');
      }
      c = static_cast<char>(b);
    }
    std::string expected;
    for (const char c : raw) expected += escapeRecordText(std::string(1, c));
    ASSERT_EQ(escapeRecordText(raw), expected);
    ASSERT_EQ(unescapeRecordText(expected), std::optional<std::string>(raw));
  }
}

}  // namespace
