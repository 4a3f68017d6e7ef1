// The tools the forwarding tests rely on to decide pass or fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/octet_frame_parser.h"
#ifndef _WIN32
#include "support/rsyslog_collector.h"
#endif

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(OctetFrameParserTest, SplitsFramesFedInAnyPieces) {
  const std::string stream = "5 hello11 two\nlines.x0 3 end";
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    wstest::OctetFrameParser parser;
    std::vector<std::string> all;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      for (auto& message : parser.feed(stream.substr(at, piece))) all.push_back(message);
    }
    EXPECT_THAT(all, ElementsAre("hello", "two\nlines.x", "", "end")) << "pieces of " << piece;
    EXPECT_FALSE(parser.broken());
    EXPECT_FALSE(parser.partial());
  }
}

TEST(OctetFrameParserTest, TellsAPartialFrameAndABrokenStream) {
  wstest::OctetFrameParser partial;
  EXPECT_THAT(partial.feed("10 short"), IsEmpty());
  EXPECT_TRUE(partial.partial());
  wstest::OctetFrameParser broken;
  EXPECT_THAT(broken.feed("<13>hello\n"), IsEmpty());
  EXPECT_TRUE(broken.broken());
}

#ifndef _WIN32
TEST(CollectedLineTest, SplitsTheFourFieldsAndKeepsBarsInTheMessage) {
  const auto message = wstest::parseCollectedLine("165|host-a|app-b|one | two");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->priority, "165");
  EXPECT_EQ(message->hostname, "host-a");
  EXPECT_EQ(message->appName, "app-b");
  EXPECT_EQ(message->msg, "one | two");
  EXPECT_FALSE(wstest::parseCollectedLine("165|host-a").has_value());
}
#endif

}  // namespace
