// What the TLS tests share about the tls_peer fixture (the files and ports
// it leaves in WIRESCRIBE_TLS_PEER_DIR) and a client session of the seam on
// a loopback connection, driven with bounded waits.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "sockets/socket_wait.h"
#include "sockets/sockets.h"
#include "support/test_clients.h"
#include "tls/tls_session.h"

namespace wstest {

inline std::string peerFile(const std::string& name) {
  return std::string(WIRESCRIBE_TLS_PEER_DIR) + "/" + name;
}

// The port the fixture wrote to `name` ("port": the echo).
inline std::uint16_t peerPort(const char* name = "port") {
  std::ifstream file(peerFile(name));
  int port = 0;
  file >> port;
  return static_cast<std::uint16_t>(port);
}

// Waits at most a second for what `io` asks for; false when it asks for
// nothing to wait on.
inline bool waitFor(wsengine::net::SocketHandle socket, wsengine::tls::Io io) {
  using wsengine::tls::Io;
  if (io != Io::WantRead && io != Io::WantWrite) return false;
  wsengine::net::PollEntry entry{};
  entry.fd = socket;
  entry.events = io == Io::WantRead ? POLLIN : POLLOUT;
  (void)wsengine::net::pollSockets(&entry, 1, 1000);
  return true;
}

// A client session on a new loopback connection to the peer.
class PeerSession {
  using Io = wsengine::tls::Io;

 public:
  PeerSession(const std::string& caFile, const std::string& name)
      : PeerSession({caFile, "", ""}, name, peerPort()) {}
  PeerSession(const wsengine::tls::ClientSettings& settings, const std::string& name,
              std::uint16_t port)
      : tcp_(port) {
    startTestNetwork();
    std::string why;
    context_ = wsengine::tls::Context::client(settings, why);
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

  // Writes every byte of `bytes` within twenty seconds, reading and dropping
  // what comes back; false with why() set otherwise.
  bool sendAll(const std::string& bytes) {
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      std::size_t wrote = 0;
      const Io io = session_->write(bytes.data() + sent,
                                    std::min<std::size_t>(bytes.size() - sent, 40000), wrote);
      sent += wrote;
      if (io == Io::WantRead || io == Io::WantWrite) {
        (void)waitFor(tcp_.handle(), io);
      } else if (io != Io::Done) {
        why_ = session_->why();
        return false;
      }
    }
    if (sent < bytes.size()) why_ = "the bytes were not all sent in twenty seconds";
    return sent == bytes.size();
  }

  const std::string& why() const { return why_; }

 private:
  std::shared_ptr<const wsengine::tls::Context> context_;
  TcpClient tcp_;
  std::unique_ptr<wsengine::tls::Session> session_;
  std::string why_;
};

}  // namespace wstest
