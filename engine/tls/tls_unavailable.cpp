// The TLS part of a build without TLS: every context creation fails, saying
// so, and no session can therefore be made.
#include "tls/tls_session.h"

namespace wsengine::tls {

namespace {

constexpr const char* kUnavailable = "TLS is not available in this build of the engine";

}  // namespace

struct Context::Impl {};
struct Session::Impl {
  std::string why = kUnavailable;
};

bool available() { return false; }
bool receivingAvailable() { return false; }
bool clientCertificatesAvailable() { return false; }

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Context::~Context() = default;

std::shared_ptr<const Context> Context::client(const ClientSettings& /*settings*/,
                                               std::string& why) {
  why = kUnavailable;
  return nullptr;
}

std::shared_ptr<const Context> Context::server(const ServerSettings& /*settings*/,
                                               std::string& why) {
  why = kUnavailable;
  return nullptr;
}

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

std::unique_ptr<Session> Session::client(const Context& /*context*/, net::SocketHandle /*socket*/,
                                         const std::string& /*name*/, std::string& why) {
  why = kUnavailable;
  return nullptr;
}

std::unique_ptr<Session> Session::server(const Context& /*context*/, net::SocketHandle /*socket*/,
                                         std::string& why) {
  why = kUnavailable;
  return nullptr;
}

Io Session::handshake() { return Io::Failed; }
Io Session::read(char* /*buffer*/, std::size_t /*size*/, std::size_t& got) {
  got = 0;
  return Io::Failed;
}
Io Session::write(const char* /*data*/, std::size_t /*size*/, std::size_t& wrote) {
  wrote = 0;
  return Io::Failed;
}
bool Session::pending() const { return false; }
void Session::shutdown() {}
const std::string& Session::why() const { return impl_->why; }

}  // namespace wsengine::tls
