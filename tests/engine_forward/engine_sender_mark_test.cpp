// The shipped engine library marking where a message came from, as a real
// collector parses it: rsyslog finds the original sender's address in the
// host name field of a message that had none, and every other message as it
// was sent. The sender connects from 127.0.0.2, the engine forwards from
// 127.0.0.1, so the address rsyslog reads can only have come from the mark.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/engine_library.h"
#include "support/eventually.h"
#include "support/rsyslog_collector.h"
#include "support/temp_directory.h"
#include "support/test_clients.h"

namespace {

using std::chrono::milliseconds;
using wsengine::ForwardTransport;
using wstest::CollectedMessage;
using wstest::RsyslogCollector;

constexpr milliseconds kArrival{30000};
constexpr const char* kSender = "127.0.0.2";

struct MarkRow {
  const char* name;
  const char* message;
  // The host name rsyslog reads with the mark on.
  const char* hostname;
  // Its MSG: RFC 3164's begins with the space after the TAG.
  const char* msg;
};

std::ostream& operator<<(std::ostream& out, const MarkRow& row) { return out << row.name; }

const MarkRow kRows[] = {
    {"Rfc5424NilHostname", "<165>1 2026-12-22T18:00:00.000Z - markapp 1 - - five424", kSender,
     "five424"},
    {"Rfc5424WithHostname", "<165>1 2026-12-22T18:00:00.000Z plc7 markapp 1 - - named", "plc7",
     "named"},
    {"Rfc3164TimestampThenTag", "<165>Oct 11 22:14:15 markapp: three164", kSender, " three164"},
    {"Rfc3164WithHostname", "<165>Oct 11 22:14:15 plc8 markapp: bsdnamed", "plc8", " bsdnamed"},
    {"Rfc3164WithoutTimestamp", "<165>markapp: notime", kSender, " notime"},
};

class EngineSenderMarkTest : public testing::TestWithParam<MarkRow> {};

TEST_P(EngineSenderMarkTest, RsyslogReadsTheOriginalSenderWhereTheMessageHadNoHostName) {
  if (!RsyslogCollector::installed()) {
    GTEST_SKIP() << RsyslogCollector::kRsyslogd
                 << " is not installed (Debian package rsyslog); .ci/run installs it";
  }
  wstest::TempDirectory dir;
  wstest::setEnvironment("WIRESCRIBE_LISTEN", "tcp://127.0.0.1:0");
  wstest::setEnvironment("WIRESCRIBE_FORWARD_TRANSPORT", "tcp");
  wstest::setEnvironment("WIRESCRIBE_FORWARD_MARK_SENDER", "1");
  RsyslogCollector collector(dir.file("rsyslog"), ForwardTransport::Tcp);
  ASSERT_TRUE(collector.startOnFreePort()) << collector.why();
  wstest::EngineLibrary engine(dir.path());
  engine.setParameters({"-fwdport", std::to_string(collector.port()), "-fwdhost", "127.0.0.1"});
  ASSERT_EQ(engine.start(), 0) << engine.reports();
  const int port = engine.listeningPort("tcp");
  ASSERT_NE(port, 0) << engine.reports();
  wstest::TcpClient client(static_cast<std::uint16_t>(port), kSender);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(wstest::octetFrame(GetParam().message)));
  ASSERT_TRUE(wstest::eventually([&] { return !collector.messages().empty(); }, kArrival))
      << engine.reports();
  engine.stop();
  const std::vector<CollectedMessage> got = collector.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hostname, GetParam().hostname);
  EXPECT_EQ(got[0].appName, "markapp");
  EXPECT_EQ(got[0].msg, GetParam().msg);
  EXPECT_EQ(got[0].priority, "165");
}

INSTANTIATE_TEST_SUITE_P(Shapes, EngineSenderMarkTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<MarkRow>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
