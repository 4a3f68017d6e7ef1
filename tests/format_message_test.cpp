// The formatter and the reporting forms, linked directly into the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "journal/journal.h"
#include "tlg/tlg_control.h"
#include "trace/format_message.h"
#include "trace/report.h"

namespace {

using kiv::trace::formatMessage;

// Written out here rather than taken from the module's header, so that a
// changed text fails the tests.
const std::string kFallbackText =
    "<malformed format string, incorrect number of arguments or msg doesn't fit in buffer>";

struct LengthCase {
  const char* form;
  std::size_t length;
};

std::ostream& operator<<(std::ostream& out, const LengthCase& c) {
  return out << c.form << "/" << c.length;
}

// Builds a text of exactly `length` characters through the given form.
std::string formatOfLength(const LengthCase& c) {
  const std::string form = c.form;
  if (form == "plain") return formatMessage(std::string(c.length, 'p'));
  if (form == "int") return formatMessage(std::string(c.length - 2, 'i') + "%d", 42);
  const std::string value(c.length - 1, 's');
  return formatMessage("<%s", value.c_str());
}

class FormatLengthTest : public ::testing::TestWithParam<LengthCase> {};

// 8191 characters fit the 8192-byte buffer; anything longer is replaced as a
// whole, never cut.
TEST_P(FormatLengthTest, FitsWholeOrBecomesTheFallback) {
  const std::string text = formatOfLength(GetParam());
  if (GetParam().length <= 8191) {
    EXPECT_EQ(text.size(), GetParam().length);
  } else {
    EXPECT_EQ(text, kFallbackText);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, FormatLengthTest,
                         ::testing::Values(LengthCase{"plain", 8190}, LengthCase{"plain", 8191},
                                           LengthCase{"plain", 8192}, LengthCase{"plain", 20000},
                                           LengthCase{"int", 8191}, LengthCase{"int", 8192},
                                           LengthCase{"string", 8191}, LengthCase{"string", 8192},
                                           LengthCase{"string", 100000}));

TEST(FormatMessage, FallbackTextIsTheFixedText) {
  EXPECT_EQ(formatMessage(std::string(9000, 'x')), kFallbackText);
  EXPECT_EQ(kFallbackText.size(), 85u);
}

TEST(FormatMessage, EmptyFormatGivesEmptyText) { EXPECT_EQ(formatMessage(""), ""); }

TEST(FormatMessage, FailedFormattingGivesTheFallback) {
#if defined(_WIN32)
  GTEST_SKIP() << "mingw-w64's snprintf reports no encoding error: nothing makes it fail here";
#endif
  // A wide character that has no narrow encoding in the C locale.
  EXPECT_EQ(formatMessage("%lc", 0x1F600), kFallbackText);
}

TEST(FormatMessage, NegativeIntegerKeepsItsSign) {
  EXPECT_EQ(formatMessage("PortId is : %d", -1), "PortId is : -1");
  EXPECT_EQ(formatMessage("PortId is : %d", INT32_MIN), "PortId is : -2147483648");
}

TEST(FormatMessage, PercentInsideAValueIsKept) {
  const char* value = "50%d%s%n";
  EXPECT_EQ(formatMessage("Hostname is : %s", value), "Hostname is : 50%d%s%n");
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wshost::tlg::reset();
    wshost::Journal::instance().clear();
  }
  std::vector<wshost::Event> events() const { return wshost::Journal::instance().events(); }
};

// The finished text reaches the service through "%s": a '%' in a value is an
// ordinary character there too.
TEST_F(ReportTest, FormattedTracePassesPercentThrough) {
  const int line = __LINE__ + 1;
  WS_TRACE("kiv::Test::run", "Directory is : %s", "/logs/%s%d%%");
  const auto all = events();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].text("text"), "Directory is : /logs/%s%d%%");
  EXPECT_EQ(all[0].number("level"), 2);
  EXPECT_EQ(all[0].number("line"), line);
  EXPECT_EQ(all[0].text("file"), __FILE__);
  EXPECT_EQ(all[0].text("function"), "kiv::Test::run");
  EXPECT_EQ(all[0].text("tag"), "WIRESCRIBE");
}

TEST_F(ReportTest, OverlongTraceIsWrittenWithTheFallbackText) {
  const std::string value(9000, 'h');
  WS_TRACE("kiv::Test::run", "Hostname is : %s", value.c_str());
  const auto all = events();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].text("text"), kFallbackText);
  EXPECT_EQ(all[0].text("function"), "kiv::Test::run");
}

// An off level costs one trace_enabled call: no message is made.
TEST_F(ReportTest, OffLevelCostsOneLevelTestAndNothingElse) {
  wshost::tlg::enableLevels(0);
  WS_TRACE("kiv::Test::run", "PortId is : %d", 5);
  WS_TRACE_FIXED("kiv::Test::run", "registerModule");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wshost::tlg::traceEnabledCalls(), 2);
  EXPECT_EQ(wshost::tlg::messageCalls(), 0);
}

TEST_F(ReportTest, FixedTraceUsesLevelOne) {
  wshost::tlg::setLevel(2, false);
  WS_TRACE_FIXED("kiv::Module::stopModule", "stopModule");
  WS_TRACE("kiv::Wirescribe::stop", "Wirescribe stopped");
  const auto all = events();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(wshost::describe(all[0]),
            "tlg trace level=1 function=\"kiv::Module::stopModule\" tag=\"WIRESCRIBE\" "
            "text=\"stopModule\"");
}

TEST_F(ReportTest, FatalEventIgnoresTraceLevels) {
  wshost::tlg::enableLevels(0);
  WS_FATAL("kiv::Wirescribe::CheckErrorCode", "Wirescribe exited with unknown errorcode.");
  const auto all = events();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(wshost::describe(all[0]),
            "tlg fatal arg=1 event=11504 function=\"kiv::Wirescribe::CheckErrorCode\" "
            "tag=\"WIRESCRIBE\" text=\"Wirescribe exited with unknown errorcode.\"");
  EXPECT_EQ(wshost::tlg::traceEnabledCalls(), 0);
}

// Many threads make the first call of each form at once; each gets the whole
// fallback text. Run alone in its process (one CTest test a process), so that
// these are the forms' first calls; ThreadSanitizer checks them.
TEST(FormatMessageConcurrency, FirstCallsFromManyThreadsShareOneFallback) {
  constexpr std::size_t kThreads = 16;
  std::vector<std::string> results(kThreads * 3);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  const std::string tooLong(9000, 'x');
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const char* value = tooLong.c_str();
      results[t * 3] = formatMessage(tooLong);
      results[t * 3 + 1] = formatMessage(tooLong + "%d", 1);
      results[t * 3 + 2] = formatMessage("%s", value);
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("thread " + std::to_string(i / 3) + ", form " + std::to_string(i % 3));
    EXPECT_EQ(results[i], kFallbackText);
  }
}

}  // namespace
