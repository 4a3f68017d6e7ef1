#include "receive/frame_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAreArray;

struct Collect : wsengine::FrameParser::Handler {
  void onMessage(std::string_view message) override { messages.emplace_back(message); }
  std::vector<std::string> messages;
};

struct FramingCase {
  const char* name;
  std::string stream;
  std::vector<std::string> messages;  // in order, before any bad frame
  bool good;                          // feed and finish both succeed
};

// Printed by its name in test output.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

const std::size_t kMax = 100;

const FramingCase kCases[] = {
    {"LfLines", "<13>one\n<13>two\n", {"<13>one", "<13>two"}, true},
    {"CrLfLines", "a\r\nb\r\n", {"a", "b"}, true},
    {"BlankLinesDropped", "\n\na\n\r\n", {"a"}, true},
    {"OctetCounting", "3 abc5 hello", {"abc", "hello"}, true},
    {"OctetCountingKeepsInnerLfDropsTrailingLf", "6 ab\ncd\n", {"ab\ncd"}, true},
    {"MixedPerFrame", "3 abc<14>line\n2 xy", {"abc", "<14>line", "xy"}, true},
    {"LfBetweenCountedFrames", "3 abc\n3 def\n", {"abc", "def"}, true},
    {"LastLineEndedByClose", "a\nlast", {"a", "last"}, true},
    {"CountAtMaximum", "100 " + std::string(100, 'x'), {std::string(100, 'x')}, true},
    {"CountNotANumber", "3 abc12x hello", {"abc"}, false},
    {"CountAboveMaximum", "101 " + std::string(101, 'x'), {}, false},
    {"CountWithTooManyDigits", "1234567890 x", {}, false},
    {"LineAboveMaximum", std::string(101, 'y') + "\n", {}, false},
    {"CountedFrameCutShort", "a\n10 abc", {"a"}, false},
};

class FramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, WholeStreamGivesTheMessagesInOrder) {
  const FramingCase& c = GetParam();
  wsengine::FrameParser parser(kMax);
  Collect collect;
  const bool good =
      parser.feed(c.stream.data(), c.stream.size(), collect) && parser.finish(collect);
  EXPECT_EQ(good, c.good) << parser.why();
  EXPECT_THAT(collect.messages, ElementsAreArray(c.messages));
  if (!c.good) {
    EXPECT_FALSE(parser.why().empty());
  }
}

TEST_P(FramingTest, ByteByByteGivesTheSameMessages) {
  const FramingCase& c = GetParam();
  wsengine::FrameParser parser(kMax);
  Collect collect;
  bool good = true;
  for (const char byte : c.stream) {
    if (!parser.feed(&byte, 1, collect)) {
      good = false;
      break;
    }
  }
  good = good && parser.finish(collect);
  EXPECT_EQ(good, c.good) << parser.why();
  EXPECT_THAT(collect.messages, ElementsAreArray(c.messages));
}

INSTANTIATE_TEST_SUITE_P(Streams, FramingTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Framing, NothingIsTakenAfterABadFrame) {
  wsengine::FrameParser parser(kMax);
  Collect collect;
  const std::string bad = "12x ";
  const std::string good = "a\n";
  EXPECT_FALSE(parser.feed(bad.data(), bad.size(), collect));
  EXPECT_FALSE(parser.feed(good.data(), good.size(), collect));
  EXPECT_TRUE(collect.messages.empty());
}

TEST(Framing, UnfinishedFrameIsPendingUntilTheRest) {
  wsengine::FrameParser parser(kMax);
  Collect collect;
  const std::string first = "5 ab";
  const std::string rest = "cde";
  ASSERT_TRUE(parser.feed(first.data(), first.size(), collect));
  EXPECT_TRUE(parser.midFrame());
  ASSERT_TRUE(parser.feed(rest.data(), rest.size(), collect));
  EXPECT_FALSE(parser.midFrame());
  EXPECT_THAT(collect.messages, ElementsAreArray({"abcde"}));
}

}  // namespace
