// The journal's JSON Lines form, which scripts read.
#include <gtest/gtest.h>

#include <thread>

#include "journal/event.h"
#include "journal/journal.h"

namespace wshost {
namespace {

// One text and the complete JSON literal, quotes included, that jsonString must return for it.
struct JsonCase {
  const char* name;
  std::string text;
  std::string json;
};

// gtest prints a failing parameter through this operator; without it the report would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const JsonCase& c) { return out << c.name; }

class JsonStringTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonStringTest, EscapesWhatJsonNeedsAndBytesOutsideUtf8) {
  EXPECT_EQ(jsonString(GetParam().text), GetParam().json);
}

// Well-formed UTF-8 passes through unchanged, while each byte outside a valid sequence gets an
// escape of its own: the cut-off pair E2 82 gives 00e2 and then 0082. C0 AF is a two-byte form of
// a one-byte character and ED A0 80 encodes a surrogate, so both count as invalid.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    ::testing::Values(JsonCase{"Plain", "M&L logging is : %s", "\"M&L logging is : %s\""},
                      JsonCase{"QuoteAndBackslash", "C:\\logs \"x\"", "\"C:\\\\logs \\\"x\\\"\""},
                      JsonCase{"ControlCharacters", std::string("a\nb\tc\x01", 6),
                               "\"a\\nb\\tc\\u0001\""},
                      JsonCase{"ValidUtf8", "K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80",
                               "\"K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80\""},
                      JsonCase{"LoneByte", "a\xFFz", "\"a\\u00ffz\""},
                      JsonCase{"TruncatedSequence", "\xE2\x82", "\"\\u00e2\\u0082\""},
                      JsonCase{"OverlongEncoding", "\xC0\xAF", "\"\\u00c0\\u00af\""},
                      JsonCase{"Surrogate", "\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Journal, EventsAreNumberedInOrderWithTheirFieldsInOrder) {
  Journal& journal = Journal::instance();
  // The journal is shared by the whole process, so earlier events must go; the expected seq 1 also
  // relies on clear() restarting the numbering.
  journal.clear();
  journal.record("engine", "SetParameters",
                 {field("argc", 2), field("argv", std::vector<std::string>{"-fwdport", "-1"})});
  journal.record("tarni", "Connect", {field("empty", false)});
  const auto events = journal.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(toJson(events[0]),
            R"({"seq":1,"svc":"engine","op":"SetParameters","argc":2,"argv":["-fwdport","-1"]})");
  EXPECT_EQ(toJson(events[1]), R"({"seq":2,"svc":"tarni","op":"Connect","empty":false})");
}

// Sinks see every event exactly once and in sequence, whatever thread wrote it.
TEST(Journal, SinksSeeEventsInSequenceFromManyThreads) {
  Journal& journal = Journal::instance();
  journal.clear();
  std::vector<std::int64_t> seen;
  // The vector has no lock of its own: the sink relies on the journal calling it for one event at
  // a time, even with four writers.
  const int sink = journal.addSink([&](const Event& e) { seen.push_back(e.seq); });
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) journal.record("store", "getRoot");
    });
  }
  for (auto& thread : threads) thread.join();
  // The sink refers to the local vector, so it must be removed before that vector is destroyed.
  journal.removeSink(sink);
  ASSERT_EQ(seen.size(), 2000u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(seen[i], static_cast<std::int64_t>(i + 1));
  }
}

}  // namespace
}  // namespace wshost
