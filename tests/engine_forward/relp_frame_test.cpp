#include "forward/relp_frame.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace {

namespace relp = wsengine::relp;

TEST(RelpFrameTest, EncodesCommandsWithAndWithoutData) {
  std::string out;
  relp::appendFrame(out, 1, "open", relp::openOffers());
  relp::appendFrame(out, 2, "syslog", "<14>1 - h app - - - hi\nthere");
  relp::appendFrame(out, 999999999, "close", {});
  EXPECT_EQ(out,
            "1 open 55 relp_version=0\nrelp_software=wirescribe\ncommands=syslog\n"
            "2 syslog 28 <14>1 - h app - - - hi\nthere\n"
            "999999999 close 0\n");
}

TEST(RelpFrameTest, TransactionNumbersWrapToOne) {
  EXPECT_EQ(relp::nextTxnr(1), 2u);
  EXPECT_EQ(relp::nextTxnr(relp::kMaxTxnr - 1), relp::kMaxTxnr);
  EXPECT_EQ(relp::nextTxnr(relp::kMaxTxnr), 1u);
}

TEST(RelpFrameTest, EveryEncodedFrameParsesBack) {
  const std::string longData(relp::kMaxResponseData, 'x');
  for (const std::string_view data : {std::string_view(), std::string_view("200 OK"),
                                      std::string_view("a\nb\n"), std::string_view(longData)}) {
    std::string out;
    relp::appendFrame(out, 77, "rsp", data);
    relp::Frame frame;
    std::size_t used = 0;
    ASSERT_EQ(relp::parseFrame(out, frame, used), relp::Parse::Frame) << out.substr(0, 40);
    EXPECT_EQ(used, out.size());
    EXPECT_EQ(frame.txnr, 77u);
    EXPECT_EQ(frame.command, "rsp");
    EXPECT_EQ(frame.data, data);
  }
}

struct ParseRow {
  const char* name;
  std::string_view input;
  relp::Parse expected;
  std::uint32_t txnr = 0;
  std::string_view command = {};
  std::string_view data = {};
  std::size_t used = 0;
};

std::ostream& operator<<(std::ostream& out, const ParseRow& row) { return out << row.name; }

class RelpParseTest : public testing::TestWithParam<ParseRow> {};

TEST_P(RelpParseTest, ReadsOnlyWhatIsWhole) {
  const ParseRow& row = GetParam();
  relp::Frame frame;
  std::size_t used = 0;
  ASSERT_EQ(relp::parseFrame(row.input, frame, used), row.expected);
  if (row.expected != relp::Parse::Frame) return;
  EXPECT_EQ(frame.txnr, row.txnr);
  EXPECT_EQ(frame.command, row.command);
  EXPECT_EQ(frame.data, row.data);
  EXPECT_EQ(used, row.used);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RelpParseTest,
    testing::Values(
        ParseRow{"Answer", "2 rsp 6 200 OK\n", relp::Parse::Frame, 2, "rsp", "200 OK", 15},
        ParseRow{"AnswerThenMore", "2 rsp 6 200 OK\n3 rsp", relp::Parse::Frame, 2, "rsp", "200 OK",
                 15},
        ParseRow{"DataWithNewlines", "1 rsp 10 200 OK\na=b\n", relp::Parse::Frame, 1, "rsp",
                 "200 OK\na=b", 20},
        ParseRow{"ServerClose", "0 serverclose 0\n", relp::Parse::Frame, 0, "serverclose", "", 16},
        ParseRow{"EmptyDataWithSpace", "5 rsp 0 \n", relp::Parse::Frame, 5, "rsp", "", 9},
        ParseRow{"Empty", "", relp::Parse::NeedMore},
        ParseRow{"OnlyTxnr", "12", relp::Parse::NeedMore},
        ParseRow{"CommandCut", "12 rs", relp::Parse::NeedMore},
        ParseRow{"LengthCut", "12 rsp 1", relp::Parse::NeedMore},
        ParseRow{"DataCut", "12 rsp 6 200", relp::Parse::NeedMore},
        ParseRow{"TrailerMissing", "12 rsp 6 200 OK", relp::Parse::NeedMore},
        ParseRow{"NoTxnr", " rsp 6 200 OK\n", relp::Parse::Bad},
        ParseRow{"TxnrTooLong", "1234567890 rsp 6 200 OK\n", relp::Parse::Bad},
        ParseRow{"TxnrNotDigits", "1x rsp 6 200 OK\n", relp::Parse::Bad},
        ParseRow{"NoCommand", "1  6 200 OK\n", relp::Parse::Bad},
        ParseRow{"CommandNotLetters", "1 rs-p 6 200 OK\n", relp::Parse::Bad},
        ParseRow{"CommandTooLong", "1 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa 0\n", relp::Parse::Bad},
        ParseRow{"LengthTooLong", "1 rsp 1234567890 x\n", relp::Parse::Bad},
        ParseRow{"LengthOverBound", "1 rsp 65537 x", relp::Parse::Bad},
        ParseRow{"LengthNotDigits", "1 rsp 6x 200 OK\n", relp::Parse::Bad},
        ParseRow{"DataLongerThanLength", "1 rsp 3 200 OK\n", relp::Parse::Bad},
        ParseRow{"TrailerMissingBeforeNext", "1 rsp 6 200 OKx", relp::Parse::Bad},
        ParseRow{"NewlineAfterNonZeroLength", "1 rsp 6\n", relp::Parse::Bad},
        ParseRow{"Binary", std::string_view("\0\0\0", 3), relp::Parse::Bad}),
    [](const testing::TestParamInfo<ParseRow>& row) { return std::string(row.param.name); });

TEST(RelpFrameTest, ResponseCodes) {
  EXPECT_EQ(relp::responseCode("200 OK"), 200);
  EXPECT_EQ(relp::responseCode("200"), 200);
  EXPECT_EQ(relp::responseCode("500 error\nmore"), 500);
  EXPECT_EQ(relp::responseCode("200\noffers"), 200);
  EXPECT_EQ(relp::responseCode(""), 0);
  EXPECT_EQ(relp::responseCode("20"), 0);
  EXPECT_EQ(relp::responseCode("2000 OK"), 0);
  EXPECT_EQ(relp::responseCode("099 low"), 0);
  EXPECT_EQ(relp::responseCode("OK 200"), 0);
}

TEST(RelpFrameTest, OpenIsAcceptedOnlyWithSyslog) {
  EXPECT_TRUE(relp::openAccepted("200 OK\nrelp_version=0\nrelp_software=x\ncommands=syslog"));
  EXPECT_TRUE(relp::openAccepted("200 OK\ncommands=eventlog,syslog\nrelp_version=0"));
  EXPECT_TRUE(relp::openAccepted("200 OK"));
  EXPECT_FALSE(relp::openAccepted("200 OK\ncommands=eventlog"));
  EXPECT_FALSE(relp::openAccepted("200 OK\ncommands="));
  EXPECT_FALSE(relp::openAccepted("500 not supported\ncommands=syslog"));
  EXPECT_FALSE(relp::openAccepted("garbage"));
}

}  // namespace
