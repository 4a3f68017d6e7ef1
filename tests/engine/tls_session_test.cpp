// The TLS seam as a client against a peer of another TLS implementation:
// `openssl s_server` on loopback, started by the tls_peer fixture, which
// sends each line it receives back reversed. Every line must come back, in
// order; a certificate for another name and one from a CA outside the CA
// file must be refused in the operator's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "sockets/socket_wait.h"
#include "sockets/sockets.h"
#include "support/test_clients.h"
#include "tls/tls_session.h"

namespace wstest {
namespace {

using wsengine::tls::Io;

std::string peerFile(const std::string& name) {
  return std::string(WIRESCRIBE_TLS_PEER_DIR) + "/" + name;
}

std::uint16_t peerPort() {
  std::ifstream file(peerFile("port"));
  int port = 0;
  file >> port;
  return static_cast<std::uint16_t>(port);
}

// Waits at most a second for what `io` asks for; false when it asks for
// nothing to wait on.
bool waitFor(wsengine::net::SocketHandle socket, Io io) {
  if (io != Io::WantRead && io != Io::WantWrite) return false;
  wsengine::net::PollEntry entry{};
  entry.fd = socket;
  entry.events = io == Io::WantRead ? POLLIN : POLLOUT;
  (void)wsengine::net::pollSockets(&entry, 1, 1000);
  return true;
}

// A client session on a new loopback connection to the peer.
class PeerSession {
 public:
  PeerSession(const std::string& caFile, const std::string& name) : tcp_(peerPort()) {
    startTestNetwork();
    std::string why;
    context_ = wsengine::tls::Context::client({caFile, "", ""}, why);
    if (!context_ || !tcp_.connected()) {
      why_ = context_ ? "cannot connect to the peer" : why;
      return;
    }
    (void)wsengine::net::setNonBlocking(tcp_.handle());
    session_ = wsengine::tls::Session::client(*context_, tcp_.handle(), name, why);
    if (!session_) why_ = why;
  }
  ~PeerSession() {
    if (session_) session_->shutdown();
  }
  PeerSession(const PeerSession&) = delete;
  PeerSession& operator=(const PeerSession&) = delete;

  // Shakes hands within ten seconds; false with why() set otherwise.
  bool handshake() {
    if (!session_) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const Io io = session_->handshake();
      if (io == Io::Done) return true;
      if (!waitFor(tcp_.handle(), io)) {
        why_ = session_->why();
        return false;
      }
    }
    why_ = "the handshake did not end in ten seconds";
    return false;
  }

  // Writes every byte of `bytes` while reading what comes back, until
  // `expected` bytes came or twenty seconds passed; what came.
  std::string exchange(const std::string& bytes, std::size_t expected) {
    std::string got;
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < expected && std::chrono::steady_clock::now() < deadline) {
      Io writing = Io::Done;
      if (sent < bytes.size()) {
        std::size_t wrote = 0;
        writing = session_->write(bytes.data() + sent,
                                  std::min<std::size_t>(bytes.size() - sent, 40000), wrote);
        sent += wrote;
        if (writing == Io::Failed || writing == Io::Closed) break;
      }
      Io reading = Io::Done;
      while (reading == Io::Done && got.size() < expected) {
        char buffer[8192];
        std::size_t read = 0;
        reading = session_->read(buffer, sizeof buffer, read);
        got.append(buffer, read);
      }
      if (reading == Io::Failed || reading == Io::Closed) break;
      // Readable, or writable while bytes are left to write.
      wsengine::net::PollEntry entry{};
      entry.fd = tcp_.handle();
      entry.events = static_cast<short>(sent < bytes.size() ? (POLLIN | POLLOUT) : POLLIN);
      (void)wsengine::net::pollSockets(&entry, 1, 1000);
    }
    why_ = session_->why();
    return got;
  }

  const std::string& why() const { return why_; }

 private:
  std::shared_ptr<const wsengine::tls::Context> context_;
  TcpClient tcp_;
  std::unique_ptr<wsengine::tls::Session> session_;
  std::string why_;
};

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

}  // namespace
}  // namespace wstest
