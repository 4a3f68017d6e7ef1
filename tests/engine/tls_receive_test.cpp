// Receiving over tls:// through a real Engine on an ephemeral port, with
// certificates made at test time: frames arrive as over plain TCP; without a
// certificate the listener does not start; a client certificate is required
// when a client CA is set; a peer that speaks no TLS, or shakes no hands
// within the frame timeout, is closed with a report, counted against the
// connection limits meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/exit_codes.h"
#include "support/engine_fixture.h"
#include "support/temp_directory.h"
#include "support/test_certificates.h"
#include "support/tls_collector.h"
#include "support/tls_test_client.h"

extern char** environ;

namespace wstest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class TlsReceive : public EngineFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(certificates_.made()) << certificates_.why(); }
  // Starts the engine listening on tls:// (and tcp://), with `clientCa` as
  // WIRESCRIBE_TLS_CLIENT_CA.
  void startEngine(const std::string& clientCa = "", std::size_t maxConnections = 4096) {
    configure("tls://127.0.0.1:0,tcp://127.0.0.1:0", [=](wsengine::EngineConfig& config) {
      config.tlsCertFile = certificates_.serverCert();
      config.tlsKeyFile = certificates_.serverKey();
      config.tlsClientCaFile = clientCa;
      config.frameTimeout = std::chrono::milliseconds(400);
      config.maxConnections = maxConnections;
    });
    ASSERT_EQ(engine_.start(), 0) << ::testing::PrintToString(reports());
  }
  TlsClientFiles withoutCertificate() const { return {certificates_.caFile(), "", ""}; }
  TlsClientFiles withCertificate() const {
    return {certificates_.caFile(), certificates_.clientCert(), certificates_.clientKey()};
  }

  TempDirectory dir_;
  TestCertificates certificates_{dir_.file("certificates")};
};

TEST_F(TlsReceive, FramesArriveInOrderAsOverTcp) {
  startEngine();
  TlsTestClient client(port("tls"), withoutCertificate());
  ASSERT_TRUE(client.connected()) << client.why();
  std::vector<std::string> sent;
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    sent.push_back("<13>1 - host app - - - tls message " + std::to_string(i));
    bytes += i % 2 == 0 ? octetFrame(sent.back()) : sent.back() + "\n";
  }
  ASSERT_TRUE(client.send(bytes)) << client.why();
  // A large message whose frame spans several TLS records.
  sent.push_back("<13>" + std::string(50000, 'x'));
  ASSERT_TRUE(client.send(octetFrame(sent.back())));
  client.close();
  ASSERT_TRUE(eventually([&] { return sink_.size() == sent.size(); })) << sink_.size();
  EXPECT_THAT(sink_.messages(), ElementsAreArray(sent));
  EXPECT_FALSE(reported("refused")) << ::testing::PrintToString(reports());
}

TEST_F(TlsReceive, WithAClientCaOnlyClientsWithACertificateAreServed) {
  startEngine(certificates_.caFile());
  TlsTestClient with(port("tls"), withCertificate());
  ASSERT_TRUE(with.connected()) << with.why();
  ASSERT_TRUE(with.send(octetFrame("<13>from a known client")));
  with.close();
  ASSERT_TRUE(eventually([&] { return sink_.size() == 1; }));

  // Under TLS 1.3 the client's side of the handshake ends before the server
  // has looked at its certificate: the refusal shows as the server's close.
  TlsTestClient without(port("tls"), withoutCertificate());
  if (without.connected()) {
    (void)without.send(octetFrame("<13>from a stranger"));
    EXPECT_TRUE(without.closedByPeer(10000));
  }
  ASSERT_TRUE(eventually([&] { return reported("refused"); }));
  EXPECT_THAT(sink_.messages(), ElementsAre("<13>from a known client"));
  for (const std::string& report : reports()) {
    if (report.find("refused") == std::string::npos) continue;
    EXPECT_THAT(report, HasSubstr("TLS handshake with 127.0.0.1:"));
    EXPECT_THAT(report, HasSubstr("connection closed"));
  }
}

// Peers that do not complete a handshake, and what the report says of each.
struct Hostile {
  const char* name;
  std::string bytes;  // sent over plain TCP; empty: nothing at all
  const char* report;
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

class TlsHostilePeer : public TlsReceive, public ::testing::WithParamInterface<Hostile> {};

TEST_P(TlsHostilePeer, IsClosedWithAReportAndFreesItsPlace) {
  // Room for one connection: the hostile one holds it until it is closed.
  startEngine("", 1);
  TcpClient plain(port("tls"));
  ASSERT_TRUE(plain.connected());
  if (!GetParam().bytes.empty()) {
    ASSERT_TRUE(plain.send(GetParam().bytes));
  }
  EXPECT_TRUE(plain.closedByPeer(10000));
  ASSERT_TRUE(eventually([&] { return reported(GetParam().report); }))
      << ::testing::PrintToString(reports());
  // Its place is free again: a good client is served.
  ASSERT_TRUE(eventually([&] {
    TlsTestClient client(port("tls"), withoutCertificate());
    return client.connected() && client.send(octetFrame("<13>after the hostile peer"));
  }));
  ASSERT_TRUE(eventually([&] { return sink_.size() >= 1; }));
  EXPECT_EQ(sink_.messages().front(), "<13>after the hostile peer");
}

INSTANTIATE_TEST_SUITE_P(
    Peers, TlsHostilePeer,
    ::testing::Values(Hostile{"PlainSyslog", "<13>plain text on a TLS port\n", "refused"},
                      Hostile{"Silent", "", "did not finish its TLS handshake within 400 ms"}),
    [](const ::testing::TestParamInfo<Hostile>& row) { return row.param.name; });

// A tls:// listener without a usable certificate does not start, and says why.
struct NoCertificate {
  const char* name;
  bool withCert;
  bool withKey;
  bool keyOfOther;
  const char* report;
};

void PrintTo(const NoCertificate& c, std::ostream* os) { *os << c.name; }

class TlsListenerWithout : public TlsReceive,
                           public ::testing::WithParamInterface<NoCertificate> {};

TEST_P(TlsListenerWithout, DoesNotStart) {
  const NoCertificate c = GetParam();
  configure("tls://127.0.0.1:0", [&](wsengine::EngineConfig& config) {
    if (c.withCert) config.tlsCertFile = certificates_.serverCert();
    if (c.withKey)
      config.tlsKeyFile = c.keyOfOther ? certificates_.clientKey() : certificates_.serverKey();
  });
  EXPECT_EQ(engine_.start(), wsengine::EXIT_CODE_NO_ACCEPT_THREAD_CONFIG);
  EXPECT_TRUE(reported(c.report)) << ::testing::PrintToString(reports());
  EXPECT_TRUE(reported("listen address 'tls://127.0.0.1:0'"))
      << ::testing::PrintToString(reports());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsListenerWithout,
    ::testing::Values(
        NoCertificate{"NoCertificate", false, true, false,
                      "WIRESCRIBE_TLS_CERT and WIRESCRIBE_TLS_KEY"},
        NoCertificate{"NoKey", true, false, false, "WIRESCRIBE_TLS_CERT and WIRESCRIBE_TLS_KEY"},
        NoCertificate{"KeyOfAnother", true, true, true, "does not belong to the certificate"}),
    [](const ::testing::TestParamInfo<NoCertificate>& row) { return row.param.name; });

// rsyslog forwarding over TLS with its OpenSSL driver (omfwd, StreamDriver
// "ossl", verifying the engine's certificate for "localhost") what it takes
// in over UDP; started unprivileged with the test's configuration and ended
// by its pid.
class RsyslogTlsSender {
 public:
  RsyslogTlsSender(const std::string& directory, const std::string& caFile, int enginePort)
      : directory_(directory) {
    std::filesystem::create_directories(directory_ + "/work");
    // imudp binds this port itself: one below the ephemeral range, free now.
    UdpProbe probe;
    udpPort_ = probe.port;
    std::ofstream out(directory_ + "/rsyslog.conf");
    out << "global(workDirectory=\"" << directory_ << "/work\"\n"
        << "  DefaultNetstreamDriver=\"ossl\" DefaultNetstreamDriverCAFile=\"" << caFile << "\")\n"
        << "module(load=\"imudp\")\n"
        << "ruleset(name=\"forward\") {\n"
        << "  action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" << enginePort
        << "\" protocol=\"tcp\" TCP_Framing=\"octet-counted\" StreamDriver=\"ossl\"\n"
        << "         StreamDriverMode=\"1\" StreamDriverAuthMode=\"x509/name\"\n"
        << "         StreamDriverPermittedPeers=\"localhost\")\n"
        << "}\n"
        << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << udpPort_
        << "\" ruleset=\"forward\")\n";
  }
  ~RsyslogTlsSender() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int round = 0; round < 250; ++round) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  bool start() {
    const std::string output = directory_ + "/rsyslogd.out";
    std::vector<std::string> args = {
        TlsCollector::kRsyslogd,      "-n", "-f",
        directory_ + "/rsyslog.conf", "-i", directory_ + "/rsyslogd.pid"};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const bool spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
  }
  int udpPort() const { return udpPort_; }
  std::string said() const {
    std::ifstream in(directory_ + "/rsyslogd.out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // A UDP port below the ephemeral range, free on 127.0.0.1 now.
  struct UdpProbe {
    UdpProbe() {
      for (int attempt = 0; attempt < 100 && port == 0; ++attempt) {
        const int candidate = 20000 + static_cast<int>((::getpid() * 131 + attempt * 7919) % 12000);
        const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(candidate));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
          port = candidate;
        }
        ::close(sock);
      }
    }
    int port = 0;
  };

  std::string directory_;
  int udpPort_ = 0;
  pid_t pid_ = -1;
};

TEST_F(TlsReceive, RsyslogForwardingOverTlsDeliversEveryMessage) {
  if (!TlsCollector::missing(TlsPeer::Rsyslog).empty()) {
    GTEST_SKIP() << TlsCollector::missing(TlsPeer::Rsyslog);
  }
  const std::string missing = rsyslogDriverMissing("ossl");
  if (!missing.empty()) GTEST_SKIP() << missing;
  startEngine();
  RsyslogTlsSender rsyslog(dir_.file("rsyslog"), certificates_.caFile(), port("tls"));
  ASSERT_TRUE(rsyslog.start());
  UdpClient udp(static_cast<std::uint16_t>(rsyslog.udpPort()));
  const auto holding = [&](const std::string& text) {
    std::size_t count = 0;
    for (const std::string& message : sink_.messages()) {
      if (message.find(text) != std::string::npos) ++count;
    }
    return count;
  };
  // Up once a probe has come through it over TLS.
  ASSERT_TRUE(eventually(
      [&] {
        udp.send("<13>Dec 24 12:00:00 probehost probe: rsyslog probe");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return holding("rsyslog probe") > 0;
      },
      std::chrono::seconds(20)))
      << rsyslog.said() << ::testing::PrintToString(reports());
  for (int i = 0; i < 200; ++i) {
    udp.send("<13>Dec 24 12:00:00 somehost app: over rsyslog " + std::to_string(i) + ".");
    if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(eventually([&] { return holding("over rsyslog ") == 200; }))
      << holding("over rsyslog ");
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(holding("over rsyslog " + std::to_string(i) + "."), 1u) << i;
  }
  EXPECT_FALSE(reported("refused")) << ::testing::PrintToString(reports());
}

}  // namespace
}  // namespace wstest
