// TLS over OpenSSL. The session's bytes go through a BIO of our own that
// reads and writes with the socket seam (no SIGPIPE, the seam's error
// codes), and every failure is told in words an operator can act on.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <climits>

#include "sockets/streams.h"
#include "tls/tls_session.h"
#include "tls/tls_settings_check.h"

namespace wsengine::tls {

struct Context::Impl {
  SSL_CTX* ctx = nullptr;
  bool client = false;
  ~Impl() { SSL_CTX_free(ctx); }
};

struct Session::Impl {
  SSL* ssl = nullptr;
  net::SocketHandle socket = net::kInvalidSocket;
  std::string name;  // the name a client checks; empty on a server
  std::string why;
  // A client's view of the server's word on its certificate (TLS 1.3).
  bool certificateRequested = false;  // the server asked for one
  bool ticketSeen = false;            // the server sent a session ticket
  bool awaitingAcceptance = false;    // the handshake is done; the word awaited
  std::chrono::steady_clock::time_point acceptanceBy{};
  ~Impl() { SSL_free(ssl); }
};

namespace {

// The text of the oldest error on this thread's OpenSSL queue, which is
// emptied; `otherwise` when there is none.
std::string queuedError(const char* otherwise) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return otherwise;
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The socket seam as a BIO: the session's Impl, which holds the handle, is
// the BIO's data.
net::SocketHandle socketOf(BIO* bio) {
  return static_cast<const Session::Impl*>(BIO_get_data(bio))->socket;
}

int bioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const long wrote = net::sendSome(socketOf(bio), data, static_cast<std::size_t>(size));
  if (wrote >= 0) return static_cast<int>(wrote);
  const int error = net::lastError();
  if (net::wouldBlock(error) || net::interrupted(error)) BIO_set_retry_write(bio);
  return -1;
}

int bioRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  const long got = net::receiveSome(socketOf(bio), buffer, static_cast<std::size_t>(size));
  if (got >= 0) return static_cast<int>(got);
  const int error = net::lastError();
  if (net::wouldBlock(error) || net::interrupted(error)) BIO_set_retry_read(bio);
  return -1;
}

long bioControl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socketSeamMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wsengine socket");
    if (made != nullptr) {
      BIO_meth_set_write(made, bioWrite);
      BIO_meth_set_read(made, bioRead);
      BIO_meth_set_ctrl(made, bioControl);
      BIO_meth_set_create(made, bioCreate);
    }
    return made;
  }();
  return method;
}

// Why the peer's certificate was not accepted, in the operator's terms.
std::string verifyFailure(long result, const std::string& name) {
  const std::string detail = X509_verify_cert_error_string(result);
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "name mismatch: the peer's certificate does not name \"" + name + "\"";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return "untrusted CA: the peer's certificate is not signed by a CA of the CA file (" +
             detail + ")";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "expired: the peer's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "not yet valid: the peer's certificate is not valid yet";
    default:
      return "the peer's certificate is refused: " + detail;
  }
}

// Io for the result `result` of an SSL call on `impl`; sets impl.why on failure.
Io ioFor(Session::Impl& impl, int result) {
  const int error = SSL_get_error(impl.ssl, result);
  switch (error) {
    case SSL_ERROR_NONE:
      return Io::Done;
    case SSL_ERROR_WANT_READ:
      return Io::WantRead;
    case SSL_ERROR_WANT_WRITE:
      return Io::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      return Io::Closed;
    case SSL_ERROR_SYSCALL: {
      const unsigned long queued = ERR_peek_error();
      if (queued == 0) {
        // The connection ended under the session.
        impl.why = "the connection was closed";
        if (result < 0) impl.why += ": " + net::errorText(net::lastError());
        return Io::Closed;
      }
      impl.why = queuedError("the connection failed");
      return Io::Failed;
    }
    default:
      break;
  }
  const long verified = SSL_get_verify_result(impl.ssl);
  if (verified != X509_V_OK) {
    ERR_clear_error();
    impl.why = verifyFailure(verified, impl.name);
    return Io::Failed;
  }
  impl.why = queuedError("the TLS session failed");
  return Io::Failed;
}

bool loadCertificate(SSL_CTX* ctx, const std::string& certFile, const std::string& keyFile,
                     std::string& why) {
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
    why = "cannot read the certificate file \"" + certFile + "\": " + queuedError("unreadable");
    return false;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ERR_GET_REASON(ERR_peek_last_error()) != X509_R_KEY_VALUES_MISMATCH) {
      why = "cannot read the key file \"" + keyFile + "\": " + queuedError("unreadable");
      return false;
    }
  }
  if (ERR_peek_error() != 0 || SSL_CTX_check_private_key(ctx) != 1) {
    why =
        "the key file \"" + keyFile + "\" does not belong to the certificate \"" + certFile + "\"";
    ERR_clear_error();
    return false;
  }
  return true;
}

bool loadCa(SSL_CTX* ctx, const std::string& caFile, std::string& why) {
  if (SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
    why = "cannot read the CA file \"" + caFile + "\": " + queuedError("unreadable");
    return false;
  }
  return true;
}

SSL_CTX* newContext(bool client, std::string& why) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(client ? TLS_client_method() : TLS_server_method());
  if (ctx == nullptr) {
    why = "cannot make a TLS context: " + queuedError("out of memory");
    return nullptr;
  }
  (void)SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

std::unique_ptr<Session> newSession(const Context& context, net::SocketHandle socket,
                                    std::string name, std::string& why) {
  ERR_clear_error();
  auto impl = std::make_unique<Session::Impl>();
  impl->name = std::move(name);
  BIO_METHOD* method = socketSeamMethod();
  impl->ssl = SSL_new(context.impl().ctx);
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (impl->ssl == nullptr || bio == nullptr) {
    BIO_free(bio);
    why = "cannot make a TLS session: " + queuedError("out of memory");
    return nullptr;
  }
  impl->socket = socket;
  BIO_set_data(bio, impl.get());
  SSL_set_bio(impl->ssl, bio, bio);
  return std::make_unique<Session>(std::move(impl));
}

}  // namespace

bool receivingAvailable() { return true; }

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Context::~Context() = default;

std::shared_ptr<const Context> Context::client(const ClientSettings& settings, std::string& why) {
  if (!clientSettingsComplete(settings, why)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->client = true;
  impl->ctx = newContext(true, why);
  if (impl->ctx == nullptr || !loadCa(impl->ctx, settings.caFile, why)) return nullptr;
  if (!settings.certFile.empty()) {
    if (!loadCertificate(impl->ctx, settings.certFile, settings.keyFile, why)) return nullptr;
  }
  SSL_CTX_set_verify(impl->ctx, SSL_VERIFY_PEER, nullptr);
  return std::make_shared<const Context>(std::move(impl));
}

std::shared_ptr<const Context> Context::server(const ServerSettings& settings, std::string& why) {
  if (!serverSettingsComplete(settings, why)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->ctx = newContext(false, why);
  if (impl->ctx == nullptr || !loadCertificate(impl->ctx, settings.certFile, settings.keyFile, why))
    return nullptr;
  if (!settings.clientCaFile.empty()) {
    if (!loadCa(impl->ctx, settings.clientCaFile, why)) return nullptr;
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.clientCaFile.c_str());
    if (names != nullptr) SSL_CTX_set_client_CA_list(impl->ctx, names);
    ERR_clear_error();
    SSL_CTX_set_verify(impl->ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return std::make_shared<const Context>(std::move(impl));
}

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

namespace {

// How long a client asked for its certificate waits, after a TLS 1.3
// handshake, for the server to accept it (a session ticket) or refuse it
// (an alert); a server that sends neither is taken to have accepted.
constexpr std::chrono::milliseconds kAcceptanceWait{1000};

// Notes the handshake messages a client receives that tell whether the
// server asked for its certificate and, after the handshake, accepted it.
void noteReceived(int written, int /*version*/, int contentType, const void* data,
                  std::size_t length, SSL* /*ssl*/, void* arg) {
  if (written != 0 || contentType != SSL3_RT_HANDSHAKE || length == 0) return;
  auto& impl = *static_cast<Session::Impl*>(arg);
  const auto type = *static_cast<const unsigned char*>(data);
  if (type == SSL3_MT_CERTIFICATE_REQUEST) impl.certificateRequested = true;
  if (type == SSL3_MT_NEWSESSION_TICKET) impl.ticketSeen = true;
}

// After a client's TLS 1.3 handshake in which the server asked for a
// certificate: the server checks that certificate only once the client has
// finished, and refuses it with an alert after the client's handshake is
// over, so records sent at once would be taken and lost. Done once the
// server accepted (a ticket, or data) or kAcceptanceWait passed; Failed
// with the server's alert when it refused.
Io awaitAcceptance(Session::Impl& impl) {
  char byte = 0;
  ERR_clear_error();
  const int result = SSL_peek(impl.ssl, &byte, 1);
  if (result > 0 || impl.ticketSeen) {
    impl.awaitingAcceptance = false;
    return Io::Done;
  }
  const Io io = ioFor(impl, result);
  if (io == Io::WantRead || io == Io::WantWrite) {
    if (std::chrono::steady_clock::now() < impl.acceptanceBy) return io;
    impl.awaitingAcceptance = false;
    return Io::Done;
  }
  if (impl.why.empty()) impl.why = "the peer closed the connection";
  impl.why += " after the handshake: the server refused this client's certificate";
  return Io::Failed;
}

}  // namespace

std::unique_ptr<Session> Session::client(const Context& context, net::SocketHandle socket,
                                         const std::string& name, std::string& why) {
  std::unique_ptr<Session> session = newSession(context, socket, name, why);
  if (!session) return nullptr;
  SSL* ssl = session->impl_->ssl;
  SSL_set_msg_callback(ssl, noteReceived);
  SSL_set_msg_callback_arg(ssl, session->impl_.get());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // An IP address is checked against the certificate's IP entries, a name
  // against its DNS names (and sent as the server name).
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
    ERR_clear_error();
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, name.c_str()) != 1 ||
        SSL_set_tlsext_host_name(ssl, const_cast<char*>(name.c_str())) != 1) {
      why = "cannot check the name \"" + name + "\": " + queuedError("not a name");
      return nullptr;
    }
  }
  SSL_set_connect_state(ssl);
  return session;
}

std::unique_ptr<Session> Session::server(const Context& context, net::SocketHandle socket,
                                         std::string& why) {
  std::unique_ptr<Session> session = newSession(context, socket, std::string(), why);
  if (session) SSL_set_accept_state(session->impl_->ssl);
  return session;
}

Io Session::handshake() {
  if (impl_->awaitingAcceptance) return awaitAcceptance(*impl_);
  ERR_clear_error();
  const int result = SSL_do_handshake(impl_->ssl);
  if (result == 1) {
    if (impl_->name.empty() || !impl_->certificateRequested ||
        SSL_version(impl_->ssl) < TLS1_3_VERSION) {
      return Io::Done;
    }
    impl_->awaitingAcceptance = true;
    impl_->acceptanceBy = std::chrono::steady_clock::now() + kAcceptanceWait;
    return awaitAcceptance(*impl_);
  }
  const Io io = ioFor(*impl_, result);
  // A peer that ends the connection inside the handshake has refused it.
  if (io == Io::Closed) {
    if (impl_->why.empty()) impl_->why = "the peer closed the connection";
    impl_->why += " during the handshake";
    return Io::Failed;
  }
  return io;
}

Io Session::read(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  ERR_clear_error();
  const int limit = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  const int result = SSL_read(impl_->ssl, buffer, limit);
  if (result > 0) {
    got = static_cast<std::size_t>(result);
    return Io::Done;
  }
  return ioFor(*impl_, result);
}

Io Session::write(const char* data, std::size_t size, std::size_t& wrote) {
  wrote = 0;
  ERR_clear_error();
  const int limit = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  const int result = SSL_write(impl_->ssl, data, limit);
  if (result > 0) {
    wrote = static_cast<std::size_t>(result);
    return Io::Done;
  }
  return ioFor(*impl_, result);
}

bool Session::pending() const { return SSL_pending(impl_->ssl) > 0; }

void Session::shutdown() {
  ERR_clear_error();
  if (SSL_is_init_finished(impl_->ssl) == 1) (void)SSL_shutdown(impl_->ssl);
  ERR_clear_error();
}

const std::string& Session::why() const { return impl_->why; }

}  // namespace wsengine::tls
