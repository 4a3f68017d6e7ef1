#include "support/tls_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace wstest {

namespace {

std::string opensslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

TlsTestClient::TlsTestClient(std::uint16_t port, const TlsClientFiles& files) {
  // OpenSSL writes to the socket with write(): a server that has closed the
  // connection must end in an error here, not in SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ctx_ = ctx;
  if (ctx == nullptr || SSL_CTX_load_verify_locations(ctx, files.caFile.c_str(), nullptr) != 1) {
    why_ = "CA file: " + opensslError();
    return;
  }
  if (!files.certFile.empty() &&
      (SSL_CTX_use_certificate_chain_file(ctx, files.certFile.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(ctx, files.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
    why_ = "client certificate: " + opensslError();
    return;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{5, 0};
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    why_ = "connect failed";
    return;
  }
  SSL* ssl = SSL_new(ctx);
  ssl_ = ssl;
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  SSL_set_fd(ssl, socket_);
  if (SSL_connect(ssl) != 1) {
    why_ = "handshake: " + opensslError();
    return;
  }
  connected_ = true;
}

TlsTestClient::~TlsTestClient() {
  close();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

bool TlsTestClient::send(const std::string& bytes) {
  if (ssl_ == nullptr || !connected_) return false;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int wrote = SSL_write(static_cast<SSL*>(ssl_), bytes.data() + sent,
                                static_cast<int>(bytes.size() - sent));
    if (wrote <= 0) {
      why_ = "write: " + opensslError();
      return false;
    }
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool TlsTestClient::closedByPeer(int ms) {
  if (ssl_ == nullptr) return true;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < giveUp) {
    pollfd entry{socket_, POLLIN, 0};
    if (SSL_pending(static_cast<SSL*>(ssl_)) == 0 && ::poll(&entry, 1, 50) == 0) continue;
    const int got = SSL_read(static_cast<SSL*>(ssl_), buffer, sizeof buffer);
    if (got <= 0) {
      const int error = SSL_get_error(static_cast<SSL*>(ssl_), got);
      ERR_clear_error();
      if (error != SSL_ERROR_WANT_READ) return true;
    }
  }
  return false;
}

void TlsTestClient::close() {
  if (ssl_ != nullptr) {
    if (connected_) {
      SSL_shutdown(static_cast<SSL*>(ssl_));
      // Closing with the server's bytes unread (its session tickets) would
      // reset the connection, and the server could lose what it has not
      // read yet: its close is awaited first.
      ::shutdown(socket_, SHUT_WR);
      (void)closedByPeer(5000);
    }
    SSL_free(static_cast<SSL*>(ssl_));
    ssl_ = nullptr;
  }
  ERR_clear_error();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  connected_ = false;
}

}  // namespace wstest
