/*
 * Feeds byte streams to wsengine::FrameParser, mixing LF-ended lines with frames that start with a
 * byte count, and compares the messages handed to a Collect with the expected ones. One table of
 * streams runs twice, in a single feed and then byte by byte, so a result that depends on where
 * the input is split shows up. The remaining tests look at state kept between feeds: the refusal
 * after a bad frame, and an unfinished frame with the memory it holds.
 */
#include "receive/frame_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAreArray;

struct Collect : wsengine::FrameParser::Handler {
  // Copies the view into a string, because the messages are compared after later feeds, when the
  // parser may have reused or freed the bytes.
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

// The limit applies to the message, not its line ending: 100 z's with CR LF pass, 101 y's fail. A
// count covers each byte after the space, so "6 ab\ncd\n" takes both LFs and then drops the last.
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
    {"CrLfLineAtMaximum", std::string(100, 'z') + "\r\n", {std::string(100, 'z')}, true},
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
  // finish() stands for the end of the stream: it delivers an unended last line such as "last",
  // and fails "10 abc", where 3 of 10 bytes came. After a failed feed it is not called.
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
  // The count promises 5 bytes and 2 are here; the next 3 complete the frame without any LF.
  const std::string first = "5 ab";
  const std::string rest = "cde";
  ASSERT_TRUE(parser.feed(first.data(), first.size(), collect));
  EXPECT_TRUE(parser.midFrame());
  ASSERT_TRUE(parser.feed(rest.data(), rest.size(), collect));
  EXPECT_FALSE(parser.midFrame());
  EXPECT_THAT(collect.messages, ElementsAreArray({"abcde"}));
}

// What an unfinished frame holds is its buffer's memory, given back when the
// frame ends with nothing after it and shrunk when a large frame ended
// before a small unfinished one; framesEnded() counts each frame that ended.
TEST(Framing, HeldBytesFollowTheUnfinishedFrame) {
  // 15 chunks of 4096 bytes make 61440, below this limit, so the line stays unfinished instead of
  // being refused.
  const std::size_t max = 65536;
  wsengine::FrameParser parser(max);
  Collect collect;
  const std::string chunk(4096, 'x');
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(parser.feed(chunk.data(), chunk.size(), collect));
  EXPECT_GE(parser.heldBytes(), 15u * chunk.size());
  EXPECT_EQ(parser.framesEnded(), 0u);
  // The LF ends the 61440-byte line and "ab" opens the next, so only a small buffer may remain.
  const std::string endAndMore = "\nab";
  ASSERT_TRUE(parser.feed(endAndMore.data(), endAndMore.size(), collect));
  EXPECT_EQ(parser.framesEnded(), 1u);
  EXPECT_TRUE(parser.midFrame());
  EXPECT_LT(parser.heldBytes(), 4096u) << "the large frame's buffer was kept";
  const std::string end = "c\n";
  ASSERT_TRUE(parser.feed(end.data(), end.size(), collect));
  EXPECT_EQ(parser.framesEnded(), 2u);
  EXPECT_EQ(parser.heldBytes(), 0u);
  EXPECT_THAT(collect.messages, ElementsAreArray(std::vector<std::string>{
                                    std::string(std::size_t{15} * 4096, 'x'), "abc"}));
  // Leaves a frame pending, so that discard() has memory to give back.
  ASSERT_TRUE(parser.feed(chunk.data(), chunk.size(), collect));
  parser.discard();
  EXPECT_EQ(parser.heldBytes(), 0u);
  EXPECT_FALSE(parser.feed(end.data(), end.size(), collect)) << "a discarded parser takes more";
}

}  // namespace
