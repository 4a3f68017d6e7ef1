// The forwarder over TLS (RFC 5425) against real collectors: rsyslog with
// its GnuTLS stream driver and syslog-ng's syslog(transport("tls")), each
// presenting a certificate the test made. A good certificate delivers every
// record; a name mismatch or an untrusted CA is refused, reported once with
// its reason, and nothing is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/forwarding.h"
#include "forward/forwarder.h"
#include "support/eventually.h"
#include "support/report_log.h"
#include "support/temp_directory.h"
#include "support/test_certificates.h"
#include "support/tls_collector.h"

namespace {

using std::chrono::milliseconds;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using wsengine::Forwarder;
using wsengine::ForwardSettings;
using wsengine::ForwardTransport;
using wstest::TestCertificates;
using wstest::TlsCollector;
using wstest::TlsPeer;

constexpr milliseconds kArrival{30000};

wsengine::Record record(std::string message) {
  wsengine::Record r;
  r.received = std::chrono::system_clock::now();
  r.message = std::move(message);
  return r;
}

std::string rfc5424(int i) {
  return "<14>1 2026-12-24T12:00:00.000000+00:00 host-" + std::to_string(i % 3) + " app - ID" +
         std::to_string(i % 7) + " - tls record " + std::to_string(i);
}

class TlsForward : public testing::Test {
 protected:
  void SetUp() override {
    if (!certificates_.made()) GTEST_FAIL() << certificates_.why();
  }
  // The collector, up, presenting the certificate of `rogue` CA or of the trusted one.
  std::unique_ptr<TlsCollector> collector(TlsPeer peer, bool rogue = false) {
    const std::string missing = TlsCollector::missing(peer);
    if (!missing.empty()) return nullptr;
    wstest::TlsServerFiles files;
    files.certFile = rogue ? certificates_.rogueServerCert() : certificates_.serverCert();
    files.keyFile = rogue ? certificates_.rogueServerKey() : certificates_.serverKey();
    files.caFile = rogue ? certificates_.rogueCaFile() : certificates_.caFile();
    files.caDirectory = certificates_.caDirectory();
    auto made = std::make_unique<TlsCollector>(peer, dir_.file("collector"), files);
    if (!made->start()) {
      ADD_FAILURE() << made->why();
      return nullptr;
    }
    return made;
  }
  ForwardSettings settings() const {
    ForwardSettings s;
    s.transport = ForwardTransport::Tls;
    s.tls.caFile = certificates_.caFile();
    return s;
  }

  wstest::TempDirectory dir_;
  TestCertificates certificates_{dir_.file("certificates")};
  wstest::ReportLog log_;
};

// Each collector in turn, named in the test's name.
class TlsForwardTo : public TlsForward, public testing::WithParamInterface<TlsPeer> {
 protected:
  void SetUp() override {
    TlsForward::SetUp();
    const std::string missing = TlsCollector::missing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

struct PeerName {
  std::string operator()(const testing::TestParamInfo<TlsPeer>& info) const {
    return info.param == TlsPeer::Rsyslog ? "Rsyslog" : "SyslogNg";
  }
};

// The host given as an IP address is checked against the certificate's IP
// entry, as a name against its DNS names.
struct HostCase {
  const char* name;
  const char* host;
};

TEST_P(TlsForwardTo, AGoodCertificateDeliversEveryRecordInOrder) {
  auto server = collector(GetParam());
  ASSERT_TRUE(server);
  for (const HostCase& c : {HostCase{"address", "127.0.0.1"}, HostCase{"name", "localhost"}}) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server->messages().size();
    Forwarder forwarder(c.host, server->port(), settings(), log_.path());
    ASSERT_EQ(forwarder.start(), 0);
    std::vector<std::string> sent;
    for (int i = 0; i < 500; ++i) {
      sent.push_back(rfc5424(i) + " via " + c.name);
      forwarder.accept(record(sent.back()));
    }
    ASSERT_TRUE(server->waitForCount(before + sent.size(), kArrival))
        << server->messages().size() - before << " of " << sent.size() << ": "
        << testing::PrintToString(log_.lines()) << server->said() << " forwarded "
        << forwarder.counters().forwarded;
    forwarder.stop();
    const std::vector<std::string> all = server->messages();
    EXPECT_THAT(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                ElementsAreArray([&] {
                  std::vector<std::string> texts;
                  for (std::size_t i = 0; i < sent.size(); ++i) {
                    texts.push_back("tls record " + std::to_string(i) + " via " + c.name);
                  }
                  return texts;
                }()));
    EXPECT_EQ(forwarder.counters().forwarded, sent.size());
  }
  EXPECT_THAT(log_.containing("refused"), IsEmpty());
}

struct Refusal {
  const char* name;
  bool rogueCollector;  // the collector presents a certificate of the untrusted CA
  const char* tlsName;  // WIRESCRIBE_FORWARD_TLS_NAME; empty: the host
  const char* reason;   // what the report must say
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const Refusal kRefusals[] = {
    {"WrongName", false, "collector.wrong.example",
     "refused: name mismatch: the peer's certificate does not name \"collector.wrong.example\""},
    {"UntrustedCa", true, "",
     "refused: untrusted CA: the peer's certificate is not signed by a CA"},
};

class TlsRefusal : public TlsForward,
                   public testing::WithParamInterface<std::tuple<TlsPeer, Refusal>> {
 protected:
  void SetUp() override {
    TlsForward::SetUp();
    const std::string missing = TlsCollector::missing(std::get<0>(GetParam()));
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

TEST_P(TlsRefusal, IsReportedOnceWithItsReasonAndSendsNothing) {
  const TlsPeer peer = std::get<0>(GetParam());
  const Refusal refusal = std::get<1>(GetParam());
  auto server = collector(peer, refusal.rogueCollector);
  ASSERT_TRUE(server);
  ForwardSettings s = settings();
  s.tls.name = refusal.tlsName;
  s.drainTime = milliseconds(0);
  Forwarder forwarder("127.0.0.1", server->port(), s, log_.path());
  ASSERT_EQ(forwarder.start(), 0);
  for (int i = 0; i < 20; ++i) forwarder.accept(record(rfc5424(i)));
  ASSERT_TRUE(wstest::eventually([&] { return !log_.containing(refusal.reason).empty(); }))
      << testing::PrintToString(log_.lines());
  // The forwarder goes on trying with its backoff (100 ms, doubling): a few
  // more refusals, none of them reported again.
  std::this_thread::sleep_for(milliseconds(1000));
  forwarder.stop();
  EXPECT_THAT(log_.containing("refused"), SizeIs(1)) << testing::PrintToString(log_.lines());
  EXPECT_THAT(log_.containing("refused")[0],
              HasSubstr("forwarding: TLS with 127.0.0.1:" + std::to_string(server->port())));
  EXPECT_EQ(forwarder.counters().forwarded, 0u);
  EXPECT_EQ(forwarder.counters().droppedAtStop, 20u);
  EXPECT_THAT(server->messages(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Peers, TlsForwardTo, testing::Values(TlsPeer::Rsyslog, TlsPeer::SyslogNg),
                         PeerName());

INSTANTIATE_TEST_SUITE_P(Peers, TlsRefusal,
                         testing::Combine(testing::Values(TlsPeer::Rsyslog, TlsPeer::SyslogNg),
                                          testing::ValuesIn(kRefusals)),
                         [](const testing::TestParamInfo<std::tuple<TlsPeer, Refusal>>& row) {
                           return std::string(std::get<0>(row.param) == TlsPeer::Rsyslog
                                                  ? "Rsyslog"
                                                  : "SyslogNg") +
                                  std::get<1>(row.param).name;
                         });

// What the forwarder must have before it forwards over TLS at all: a CA file
// that loads, and a client certificate whole. Otherwise forwardTlsUsable()
// says why, and the run does not forward (never in plain text).
struct Unusable {
  const char* name;
  std::string caFile;
  std::string certFile;
  std::string keyFile;
  const char* why;
};

void PrintTo(const Unusable& u, std::ostream* os) { *os << u.name; }

class TlsSettingsCheck : public TlsForward, public testing::WithParamInterface<Unusable> {};

TEST_P(TlsSettingsCheck, SaysWhyTlsCannotForward) {
  const auto expand = [&](const std::string& name) {
    return name.empty() || name[0] == '/' ? name : dir_.file("certificates") + "/" + name;
  };
  ForwardSettings s;
  s.transport = ForwardTransport::Tls;
  s.tls.caFile = expand(GetParam().caFile);
  s.tls.certFile = expand(GetParam().certFile);
  s.tls.keyFile = expand(GetParam().keyFile);
  std::string why;
  EXPECT_FALSE(wsengine::forwardTlsUsable(s, why));
  EXPECT_THAT(why, HasSubstr(GetParam().why));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsSettingsCheck,
    testing::Values(Unusable{"NoCaFile", "", "", "", "WIRESCRIBE_FORWARD_TLS_CA is not set"},
                    Unusable{"MissingCaFile", "absent.pem", "", "", "cannot read the CA file"},
                    Unusable{"CertificateWithoutKey", "ca.pem", "client.pem", "",
                             "needs both its certificate file and its key file"},
                    Unusable{"KeyOfAnotherCertificate", "ca.pem", "client.pem", "server.key",
                             "does not belong to the certificate"}),
    [](const testing::TestParamInfo<Unusable>& row) { return row.param.name; });

// A run whose TLS settings cannot forward starts no forwarder (never one in
// plain text), reports why as an error, and says so in its start record.
TEST_F(TlsForward, ARunWithoutATlsCaFileDoesNotForward) {
  ForwardSettings s;
  s.transport = ForwardTransport::Tls;
  wsengine::EngineOptions options;
  options.forwardHost = "127.0.0.1";
  options.forwardPort = "6514";
  wsengine::RecordFanout fanout;
  wsengine::RunForwarding forwarding;
  EXPECT_EQ(forwarding.start(options, s, log_.path(), fanout), 0);
  EXPECT_TRUE(fanout.empty());
  EXPECT_THAT(log_.lines(),
              testing::ElementsAre(HasSubstr("not forwarding to 127.0.0.1:6514 over tls: "
                                             "WIRESCRIBE_FORWARD_TLS_CA is not set")));
  const std::optional<wsengine::Record> record = forwarding.startRecord();
  ASSERT_TRUE(record.has_value());
  EXPECT_THAT(record->message, HasSubstr("WIRESCRIBE_FORWARD_TLS_CA is not set"));
  forwarding.stop();
}

TEST_F(TlsForward, TcpAndUdpNeedNoTlsSettings) {
  for (const ForwardTransport transport : {ForwardTransport::Udp, ForwardTransport::Tcp}) {
    ForwardSettings s;
    s.transport = transport;
    std::string why;
    EXPECT_TRUE(wsengine::forwardTlsUsable(s, why));
  }
  std::string why;
  EXPECT_TRUE(wsengine::forwardTlsUsable(settings(), why)) << why;
}

}  // namespace
