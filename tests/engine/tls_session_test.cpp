// The TLS seam as a client against a peer of another TLS implementation:
// `openssl s_server` on loopback, started by the tls_peer fixture, which
// sends each line it receives back reversed. Every line must come back, in
// order; a certificate for another name and one from a CA outside the CA
// file must be refused in the operator's words; a client certificate is
// served by a peer that verifies it only when the CA signed it. Then the
// seam as a server, to a client of the seam, with the fixture's
// certificates: every line arrives in order, and with a client CA a client
// without a certificate of that CA is refused saying why.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "sockets/socket_address.h"
#include "sockets/socket_wait.h"
#include "sockets/sockets.h"
#include "sockets/streams.h"
#include "support/test_clients.h"
#include "tls/tls_session.h"
#include "tls_peer_session.h"

namespace wstest {
namespace {

using wsengine::tls::Io;

// The peer checked by its DNS name, and by its IP address.
class TlsSessionAgainstOpensslPeer : public ::testing::TestWithParam<const char*> {};

TEST_P(TlsSessionAgainstOpensslPeer, EveryLineComesBackInOrder) {
  PeerSession session(peerFile("ca.pem"), GetParam());
  ASSERT_TRUE(session.handshake()) << session.why();
  // Far more than one TLS record each way (records hold at most 16 KiB).
  std::string lines;
  std::string expected;
  for (int n = 0; n < 4000; ++n) {
    std::string line = "line " + std::to_string(n) + " of the stream, with some padding text";
    lines += line + "\n";
    std::reverse(line.begin(), line.end());
    expected += line + "\n";
  }
  const std::string got = session.exchange(lines, expected.size());
  EXPECT_EQ(got.size(), expected.size()) << session.why();
  EXPECT_TRUE(got == expected) << "the lines came back changed or out of order";
}

INSTANTIATE_TEST_SUITE_P(Names, TlsSessionAgainstOpensslPeer,
                         ::testing::Values("localhost", "127.0.0.1"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                           return std::string(row.index == 0 ? "Name" : "Address");
                         });

struct RefusalRow {
  const char* label;
  const char* caFile;
  const char* name;
  const char* reason;  // how the failure text starts
};

class TlsSessionRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(TlsSessionRefusal, TheHandshakeFailsSayingWhy) {
  const RefusalRow& row = GetParam();
  PeerSession session(peerFile(row.caFile), row.name);
  EXPECT_FALSE(session.handshake());
  EXPECT_EQ(session.why().rfind(row.reason, 0), 0u) << session.why();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TlsSessionRefusal,
    ::testing::Values(RefusalRow{"WrongName", "ca.pem", "not-this-host", "name mismatch: "},
                      RefusalRow{"WrongAddress", "ca.pem", "127.0.0.2", "name mismatch: "},
                      RefusalRow{"UntrustedCa", "rogue-ca.pem", "localhost", "untrusted CA: "}),
    [](const ::testing::TestParamInfo<RefusalRow>& row) { return std::string(row.param.label); });

// A client certificate presented to `openssl s_server -Verify`: one the CA
// signed is served (the lines come back); none, or one of another CA, is
// refused in the handshake.
struct ClientCertificateRow {
  const char* label;
  const char* cert;  // empty: none presented
  const char* key;
  bool served;
};

class TlsClientCertificateAgainstOpensslPeer
    : public ::testing::TestWithParam<ClientCertificateRow> {};

TEST_P(TlsClientCertificateAgainstOpensslPeer, IsServedOnlyWhenTheCaSignedIt) {
  const ClientCertificateRow& row = GetParam();
  const std::string cert = *row.cert != '\0' ? peerFile(row.cert) : "";
  const std::string key = *row.key != '\0' ? peerFile(row.key) : "";
  PeerSession session({peerFile("ca.pem"), cert, key}, "localhost", peerPort("verify-port"));
  const std::string line = "a line for a verifying peer";
  const std::string reversed(line.rbegin(), line.rend());
  if (!row.served) {
    // The peer's refusal ends the handshake, or at the latest the session.
    const bool shook = session.handshake();
    const std::string got = shook ? session.exchange(line + "\n", reversed.size() + 1) : "";
    EXPECT_EQ(got, "");
    EXPECT_NE(session.why(), "");
    return;
  }
  ASSERT_TRUE(session.handshake()) << session.why();
  EXPECT_EQ(session.exchange(line + "\n", reversed.size() + 1), reversed + "\n") << session.why();
}

INSTANTIATE_TEST_SUITE_P(Rows, TlsClientCertificateAgainstOpensslPeer,
                         ::testing::Values(ClientCertificateRow{"SignedByTheCa", "rsa-client.pem",
                                                                "rsa-client.key", true},
                                           ClientCertificateRow{"Missing", "", "", false},
                                           ClientCertificateRow{"OfAnotherCa",
                                                                "rsa-rogue-client.pem",
                                                                "rsa-rogue-client.key", false}),
                         [](const ::testing::TestParamInfo<ClientCertificateRow>& row) {
                           return std::string(row.param.label);
                         });

// Client certificate files that do not fit refuse the context, saying which
// file and why, in the same words on every platform.
struct CertificateFilesRow {
  const char* label;
  const char* cert;
  const char* key;
  const char* reason;  // how the failure text starts; FILE: the key file's path
};

class TlsClientCertificateFiles : public ::testing::TestWithParam<CertificateFilesRow> {};

TEST_P(TlsClientCertificateFiles, RefuseTheContextSayingWhy) {
  const CertificateFilesRow& row = GetParam();
  const std::string cert = *row.cert != '\0' ? peerFile(row.cert) : "";
  const std::string key = *row.key != '\0' ? peerFile(row.key) : "";
  std::string reason = row.reason;
  const std::size_t file = reason.find("FILE");
  if (file != std::string::npos) reason.replace(file, 4, key);
  std::string why;
  EXPECT_EQ(wsengine::tls::Context::client({peerFile("ca.pem"), cert, key}, why), nullptr);
  EXPECT_EQ(why.rfind(reason, 0), 0u) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TlsClientCertificateFiles,
    ::testing::Values(
        CertificateFilesRow{"KeyOfAnotherCertificate", "rsa-client.pem", "rsa-server.key",
                            "the key file \"FILE\" does not belong to the certificate \""},
        CertificateFilesRow{"NoKeyFile", "rsa-client.pem", "",
                            "a client certificate needs both its certificate file and its key "
                            "file"},
        CertificateFilesRow{"MissingKeyFile", "rsa-client.pem", "no-such.key",
                            "cannot read the key file \"FILE\": "},
        CertificateFilesRow{"MissingCertificateFile", "no-such.pem", "rsa-client.key",
                            "cannot read the certificate file \""}),
    [](const ::testing::TestParamInfo<CertificateFilesRow>& row) {
      return std::string(row.param.label);
    });

// A server session of the seam and a client session of the seam on one
// loopback connection, driven in turn by one thread.
class SessionPair {
 public:
  SessionPair(const wsengine::tls::ServerSettings& server,
              const wsengine::tls::ClientSettings& client) {
    startTestNetwork();
    std::string why;
    serverContext_ = wsengine::tls::Context::server(server, why);
    if (!serverContext_) {
      why_ = "server context: " + why;
      return;
    }
    clientContext_ = wsengine::tls::Context::client(client, why);
    if (!clientContext_) {
      why_ = "client context: " + why;
      return;
    }
    if (!connect()) return;
    serverSession_ = wsengine::tls::Session::server(*serverContext_, accepted_, why);
    clientSession_ =
        wsengine::tls::Session::client(*clientContext_, tcp_->handle(), "localhost", why);
    if (!serverSession_ || !clientSession_) why_ = "session: " + why;
  }
  ~SessionPair() {
    clientSession_.reset();
    serverSession_.reset();
    tcp_.reset();
    if (accepted_ != wsengine::net::kInvalidSocket) wsengine::net::closeSocket(accepted_);
    if (listener_ != wsengine::net::kInvalidSocket) wsengine::net::closeSocket(listener_);
  }
  SessionPair(const SessionPair&) = delete;
  SessionPair& operator=(const SessionPair&) = delete;

  bool made() const { return serverSession_ && clientSession_; }
  const std::string& why() const { return why_; }

  // Shakes hands on both sides within ten seconds; false with serverWhy()
  // and clientWhy() saying what failed.
  bool handshake() {
    if (!made()) return false;
    bool serverDone = false;
    bool clientDone = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!serverDone || !clientDone) && std::chrono::steady_clock::now() < deadline) {
      if (!serverDone) {
        const Io io = serverSession_->handshake();
        serverDone = io == Io::Done;
        if (io == Io::Failed || io == Io::Closed) serverWhy_ = serverSession_->why();
      }
      if (!clientDone) {
        const Io io = clientSession_->handshake();
        clientDone = io == Io::Done;
        if (io == Io::Failed || io == Io::Closed) clientWhy_ = clientSession_->why();
      }
      if (!serverWhy_.empty() || !clientWhy_.empty()) {
        // The other side sees the failure too: its alert, or the closing.
        if (!serverWhy_.empty()) serverSession_.reset();
        if (!clientWhy_.empty()) clientSession_.reset();
        return false;
      }
      waitEither(POLLIN);
    }
    return serverDone && clientDone;
  }

  // Writes `bytes` from the client while the server reads, until every byte
  // came or twenty seconds passed; what the server read.
  std::string clientToServer(const std::string& bytes) {
    std::string got;
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      if (sent < bytes.size()) {
        std::size_t wrote = 0;
        const Io io = clientSession_->write(
            bytes.data() + sent, std::min<std::size_t>(bytes.size() - sent, 40000), wrote);
        sent += wrote;
        if (io == Io::Failed || io == Io::Closed) {
          clientWhy_ = clientSession_->why();
          break;
        }
      }
      Io reading = Io::Done;
      while (reading == Io::Done && got.size() < bytes.size()) {
        char buffer[8192];
        std::size_t read = 0;
        reading = serverSession_->read(buffer, sizeof buffer, read);
        got.append(buffer, read);
      }
      if (reading == Io::Failed || reading == Io::Closed) {
        serverWhy_ = serverSession_->why();
        break;
      }
      waitEither(static_cast<short>(sent < bytes.size() ? (POLLIN | POLLOUT) : POLLIN));
    }
    return got;
  }

  const std::string& serverWhy() const { return serverWhy_; }
  const std::string& clientWhy() const { return clientWhy_; }

 private:
  bool connect() {
    listener_ = wsengine::net::openSocket(AF_INET, SOCK_STREAM);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    wsengine::net::Address bound;
    bound.length = sizeof bound.storage;
    if (listener_ == wsengine::net::kInvalidSocket ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound.storage), &bound.length) != 0) {
      why_ = "cannot listen on loopback: " + wsengine::net::errorText(wsengine::net::lastError());
      return false;
    }
    tcp_ = std::make_unique<TcpClient>(
        ntohs(reinterpret_cast<const sockaddr_in*>(&bound.storage)->sin_port));
    wsengine::net::Address peer;
    accepted_ = tcp_->connected() ? wsengine::net::acceptConnection(listener_, peer)
                                  : wsengine::net::kInvalidSocket;
    if (accepted_ == wsengine::net::kInvalidSocket) {
      why_ = "cannot connect on loopback";
      return false;
    }
    (void)wsengine::net::setNonBlocking(accepted_);
    (void)wsengine::net::setNonBlocking(tcp_->handle());
    return true;
  }

  // Waits at most 50 ms for `events` on either end.
  void waitEither(short events) {
    wsengine::net::PollEntry entries[2]{};
    entries[0].fd = accepted_;
    entries[0].events = events;
    entries[1].fd = tcp_->handle();
    entries[1].events = events;
    (void)wsengine::net::pollSockets(entries, 2, 50);
  }

  std::shared_ptr<const wsengine::tls::Context> serverContext_;
  std::shared_ptr<const wsengine::tls::Context> clientContext_;
  wsengine::net::SocketHandle listener_ = wsengine::net::kInvalidSocket;
  wsengine::net::SocketHandle accepted_ = wsengine::net::kInvalidSocket;
  std::unique_ptr<TcpClient> tcp_;
  std::unique_ptr<wsengine::tls::Session> serverSession_;
  std::unique_ptr<wsengine::tls::Session> clientSession_;
  std::string why_;
  std::string serverWhy_;
  std::string clientWhy_;
};

// The seam's server: with no client CA it serves any client; with one it
// serves a client whose certificate the CA signed and refuses the others,
// saying why.
struct ServerRow {
  const char* label;
  const char* clientCa;  // empty: no client certificate asked for
  const char* cert;      // the client's; empty: none
  const char* key;
  const char* refusal;  // how the server's failure text starts; empty: served
};

class TlsServerSession : public ::testing::TestWithParam<ServerRow> {
 protected:
  void SetUp() override {
    if (!wsengine::tls::receivingAvailable())
      GTEST_SKIP() << "this build's TLS has no server side (tls_availability_test covers that)";
  }
};

TEST_P(TlsServerSession, ServesOrRefusesTheClient) {
  const ServerRow& row = GetParam();
  auto file = [](const char* name) { return *name != '\0' ? peerFile(name) : std::string(); };
  SessionPair pair({peerFile("rsa-server.pem"), peerFile("rsa-server.key"), file(row.clientCa)},
                   {peerFile("ca.pem"), file(row.cert), file(row.key)});
  ASSERT_TRUE(pair.made()) << pair.why();
  if (*row.refusal != '\0') {
    EXPECT_FALSE(pair.handshake());
    EXPECT_EQ(pair.serverWhy().rfind(row.refusal, 0), 0u)
        << "server: " << pair.serverWhy() << "; client: " << pair.clientWhy();
    return;
  }
  ASSERT_TRUE(pair.handshake()) << "server: " << pair.serverWhy()
                                << "; client: " << pair.clientWhy();
  // Far more than one TLS record.
  std::string lines;
  for (int n = 0; n < 4000; ++n)
    lines += "line " + std::to_string(n) + " from the client, with some padding text\n";
  const std::string got = pair.clientToServer(lines);
  EXPECT_EQ(got.size(), lines.size())
      << "server: " << pair.serverWhy() << "; client: " << pair.clientWhy();
  EXPECT_TRUE(got == lines) << "the lines arrived changed or out of order";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TlsServerSession,
    ::testing::Values(ServerRow{"AnyClient", "", "", "", ""},
                      ServerRow{"ClientSignedByTheCa", "ca.pem", "rsa-client.pem", "rsa-client.key",
                                ""},
                      ServerRow{"ClientWithoutCertificate", "ca.pem", "", "",
                                "peer did not return a certificate"},
                      ServerRow{"ClientOfAnotherCa", "ca.pem", "rsa-rogue-client.pem",
                                "rsa-rogue-client.key", "untrusted CA: "}),
    [](const ::testing::TestParamInfo<ServerRow>& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace wstest
