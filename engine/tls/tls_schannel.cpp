// TLS over Windows's own TLS (SSPI with the Schannel package). The records
// travel through the socket seam; the peer's certificate is verified here,
// not by Schannel: its chain is built by a chain engine whose only roots are
// the CA file's certificates, then checked with the SSL policy for the name,
// so that failures read as they do on every platform. A client may present
// a certificate of its own, read from PEM files
// (tls_schannel_credentials.h). Only the client side is built: a server
// context fails to be made, saying so (wine's Schannel, which the Windows
// build is tested on, has no AcceptSecurityContext).
#include <windows.h>
#include <winsock2.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sockets/streams.h"
#include "tls/tls_schannel_credentials.h"
#include "tls/tls_session.h"
#include "tls/tls_settings_check.h"

namespace wsengine::tls {

struct Context::Impl {
  CredHandle credentials{};
  bool haveCredentials = false;
  HCERTSTORE caStore = nullptr;
  HCERTCHAINENGINE chainEngine = nullptr;
  OwnCertificate own;  // ours, when we present one
  ~Impl() {
    if (chainEngine != nullptr) CertFreeCertificateChainEngine(chainEngine);
    if (haveCredentials) FreeCredentialsHandle(&credentials);
    if (caStore != nullptr) CertCloseStore(caStore, 0);
  }
};

struct Session::Impl {
  const Context::Impl* context = nullptr;
  net::SocketHandle socket = net::kInvalidSocket;
  std::string name;
  std::string why;
  CtxtHandle security{};
  bool haveSecurity = false;
  bool open = false;      // the handshake is done (and not renegotiating)
  bool closed = false;    // the peer ended the session
  bool ended = false;     // shutdown() ended it on our side
  bool needMore = false;  // `in` holds an incomplete record or handshake message
  SecPkgContext_StreamSizes sizes{};
  std::vector<char> in;     // received, not yet decrypted or consumed
  std::vector<char> out;    // encrypted or handshake bytes not yet sent
  std::size_t outSent = 0;  // how much of `out` went out already
  std::vector<char> plain;  // decrypted, not yet read
  std::size_t plainRead = 0;
  std::size_t writeTaken = 0;  // plaintext bytes encrypted into `out` for the write in flight
  ~Impl() {
    if (haveSecurity) DeleteSecurityContext(&security);
  }
};

namespace {

constexpr ULONG kClientRequest = ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONFIDENTIALITY |
                                 ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_STREAM |
                                 ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_EXTENDED_ERROR |
                                 ISC_REQ_USE_SUPPLIED_CREDS;
constexpr std::size_t kReceiveChunk = 16 * 1024 + 512;
// SSL policy check flag: leave the certificate's names unchecked (wininet's
// SECURITY_FLAG_IGNORE_CERT_CN_INVALID, whose header is not needed otherwise).
constexpr DWORD kIgnoreCertificateName = 0x00001000;

std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], length);
  return result;
}

// Why the peer's certificate chain was not accepted, in the operator's terms.
std::string verifyFailure(DWORD error, const std::string& name) {
  const std::string detail = statusText(static_cast<SECURITY_STATUS>(error));
  switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "name mismatch: the peer's certificate does not name \"" + name + "\"";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      return "untrusted CA: the peer's certificate is not signed by a CA of the CA file (" +
             detail + ")";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "expired: the peer's certificate has expired";
    default:
      return "the peer's certificate is refused: " + detail;
  }
}

// The bytes of `name` as an IPv4 or IPv6 address; empty when it is no address.
std::vector<BYTE> addressBytes(const std::string& name) {
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&v4);
    return std::vector<BYTE>(bytes, bytes + sizeof v4);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&v6);
    return std::vector<BYTE>(bytes, bytes + sizeof v6);
  }
  return std::vector<BYTE>();
}

// True when `certificate` has `address` among the IP addresses of its
// subject alternative names (the SSL policy matches DNS names only).
bool namesAddress(PCCERT_CONTEXT certificate, const std::vector<BYTE>& address) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
  }
  LocalFree(names);
  return found;
}

// Verifies the certificate the peer presented; false with impl.why set.
bool verifyPeer(Session::Impl& impl) {
  PCCERT_CONTEXT peer = nullptr;
  const SECURITY_STATUS got =
      QueryContextAttributesA(&impl.security, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &peer);
  if (got != SEC_E_OK || peer == nullptr) {
    impl.why = "the peer presented no certificate";
    return false;
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(impl.context->chainEngine, peer, nullptr, peer->hCertStore, &para,
                               CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain)) {
    impl.why = "cannot build the peer's certificate chain: " +
               statusText(static_cast<SECURITY_STATUS>(GetLastError()));
    CertFreeCertificateContext(peer);
    return false;
  }
  std::wstring serverName = wide(impl.name);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = &serverName[0];
  // An address is matched here against the certificate's IP entries; the
  // policy then checks the chain alone.
  const std::vector<BYTE> address = addressBytes(impl.name);
  if (!address.empty()) ssl.fdwChecks = kIgnoreCertificateName;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  bool accepted = false;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    impl.why = "cannot check the peer's certificate chain: " +
               statusText(static_cast<SECURITY_STATUS>(GetLastError()));
  } else if (status.dwError != 0) {
    impl.why = verifyFailure(status.dwError, impl.name);
  } else if (!address.empty() && !namesAddress(peer, address)) {
    impl.why = verifyFailure(static_cast<DWORD>(CERT_E_CN_NO_MATCH), impl.name);
  } else {
    accepted = true;
  }
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(peer);
  return accepted;
}

// Sends what waits in `out`; WantWrite when the socket takes no more now.
Io flush(Session::Impl& impl) {
  while (impl.outSent < impl.out.size()) {
    const long wrote =
        net::sendSome(impl.socket, impl.out.data() + impl.outSent, impl.out.size() - impl.outSent);
    if (wrote > 0) {
      impl.outSent += static_cast<std::size_t>(wrote);
      continue;
    }
    const int error = net::lastError();
    if (wrote < 0 && (net::wouldBlock(error) || net::interrupted(error))) return Io::WantWrite;
    impl.why = "the connection was closed";
    if (wrote < 0) impl.why += ": " + net::errorText(error);
    return Io::Closed;
  }
  impl.out.clear();
  impl.outSent = 0;
  return Io::Done;
}

// Receives more bytes into `in`; Done when some came.
Io receiveMore(Session::Impl& impl) {
  const std::size_t had = impl.in.size();
  impl.in.resize(had + kReceiveChunk);
  const long got = net::receiveSome(impl.socket, impl.in.data() + had, kReceiveChunk);
  impl.in.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got > 0) return Io::Done;
  if (got < 0) {
    const int error = net::lastError();
    if (net::wouldBlock(error) || net::interrupted(error)) return Io::WantRead;
    impl.why = "the connection was closed: " + net::errorText(error);
    return Io::Closed;
  }
  impl.why = "the connection was closed";
  return Io::Closed;
}

void appendToken(Session::Impl& impl, SecBuffer& token) {
  if (token.pvBuffer != nullptr) {
    if (token.cbBuffer > 0) {
      const char* bytes = static_cast<const char*>(token.pvBuffer);
      impl.out.insert(impl.out.end(), bytes, bytes + token.cbBuffer);
    }
    FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
  }
}

// Keeps only the bytes an SSPI call left unused (its SECBUFFER_EXTRA), or none.
void keepExtra(Session::Impl& impl, const SecBuffer& extra) {
  if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 &&
      extra.cbBuffer <= impl.in.size()) {
    impl.in.erase(impl.in.begin(), impl.in.end() - static_cast<std::ptrdiff_t>(extra.cbBuffer));
  } else {
    impl.in.clear();
  }
}

// One InitializeSecurityContext step over what `in` holds (nothing at the start).
SECURITY_STATUS clientStep(Session::Impl& impl) {
  SecBuffer inBuffers[2]{};
  inBuffers[0].BufferType = SECBUFFER_TOKEN;
  inBuffers[0].pvBuffer = impl.in.data();
  inBuffers[0].cbBuffer = static_cast<ULONG>(impl.in.size());
  inBuffers[1].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc input{SECBUFFER_VERSION, 2, inBuffers};
  SecBuffer outBuffers[2]{};
  outBuffers[0].BufferType = SECBUFFER_TOKEN;
  outBuffers[1].BufferType = SECBUFFER_ALERT;
  SecBufferDesc output{SECBUFFER_VERSION, 2, outBuffers};
  ULONG attributes = 0;
  auto* credentials = const_cast<CredHandle*>(&impl.context->credentials);
  SEC_CHAR* target = impl.name.empty() ? nullptr : &impl.name[0];
  const bool first = !impl.haveSecurity;
  const SECURITY_STATUS status = InitializeSecurityContextA(
      credentials, first ? nullptr : &impl.security, target, kClientRequest, 0, 0,
      (first || impl.in.empty()) ? nullptr : &input, 0, &impl.security, &output, &attributes,
      nullptr);
  if (first && !FAILED(status)) impl.haveSecurity = true;
  if (status == SEC_E_INCOMPLETE_MESSAGE) {
    impl.needMore = true;
  } else {
    impl.needMore = false;
    // An alert Schannel made for a failure goes out too, as far as it can.
    appendToken(impl, outBuffers[0]);
    appendToken(impl, outBuffers[1]);
    if (!first) keepExtra(impl, inBuffers[1]);
  }
  if (outBuffers[0].pvBuffer != nullptr) FreeContextBuffer(outBuffers[0].pvBuffer);
  if (outBuffers[1].pvBuffer != nullptr) FreeContextBuffer(outBuffers[1].pvBuffer);
  return status;
}

// Takes the handshake (the first one, or one the peer started) as far as the
// socket allows.
Io driveHandshake(Session::Impl& impl) {
  for (int round = 0; round < 64; ++round) {
    if (!impl.out.empty()) {
      const Io sent = flush(impl);
      if (sent != Io::Done) return sent == Io::Closed ? Io::Failed : sent;
    }
    if (impl.open) return Io::Done;
    if (impl.haveSecurity && (impl.in.empty() || impl.needMore)) {
      const Io got = receiveMore(impl);
      if (got == Io::WantRead) return got;
      if (got != Io::Done) return Io::Failed;
    }
    const SECURITY_STATUS status = clientStep(impl);
    if (status == SEC_E_OK) {
      if (!verifyPeer(impl)) {
        (void)flush(impl);
        return Io::Failed;
      }
      if (QueryContextAttributesA(&impl.security, SECPKG_ATTR_STREAM_SIZES, &impl.sizes) !=
          SEC_E_OK) {
        impl.why = "cannot learn the TLS record sizes";
        return Io::Failed;
      }
      impl.open = true;
      continue;
    }
    if (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE) continue;
    (void)flush(impl);
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      impl.why = "the TLS handshake failed: the peer asks for a client certificate and none is set";
      return Io::Failed;
    }
    impl.why = "the TLS handshake failed: " + statusText(status);
    // A peer that requires a client certificate refuses a client without one
    // with an alert that Schannel may report only as a failure.
    if (impl.context->own.certificate() == nullptr)
      impl.why += " (no client certificate was presented)";
    return Io::Failed;
  }
  impl.why = "the TLS handshake does not end";
  return Io::Failed;
}

// Decrypts one record from `in` into `plain`; WantRead when `in` holds no
// whole record (and the socket has no more now).
Io decryptSome(Session::Impl& impl) {
  for (int round = 0; round < 64; ++round) {
    if (impl.in.empty() || impl.needMore) {
      const Io got = receiveMore(impl);
      if (got != Io::Done) return got;
      impl.needMore = false;
    }
    SecBuffer buffers[4]{};
    buffers[0].BufferType = SECBUFFER_DATA;
    buffers[0].pvBuffer = impl.in.data();
    buffers[0].cbBuffer = static_cast<ULONG>(impl.in.size());
    buffers[1].BufferType = SECBUFFER_EMPTY;
    buffers[2].BufferType = SECBUFFER_EMPTY;
    buffers[3].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = DecryptMessage(&impl.security, &message, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      impl.needMore = true;
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
      impl.why = "cannot decrypt a TLS record: " + statusText(status);
      return Io::Failed;
    }
    const SecBuffer* extra = nullptr;
    for (SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
        const char* bytes = static_cast<const char*>(buffer.pvBuffer);
        impl.plain.insert(impl.plain.end(), bytes, bytes + buffer.cbBuffer);
      } else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0) {
        extra = &buffer;
      }
    }
    std::vector<char> rest;
    if (extra != nullptr) {
      const char* bytes = static_cast<const char*>(extra->pvBuffer);
      rest.assign(bytes, bytes + extra->cbBuffer);
    }
    impl.in.swap(rest);
    if (status == SEC_I_CONTEXT_EXPIRED) {
      impl.closed = true;
      return impl.plain.size() > impl.plainRead ? Io::Done : Io::Closed;
    }
    if (status == SEC_I_RENEGOTIATE) {
      // The peer sent handshake bytes after the handshake (a renegotiation,
      // or messages such as session tickets): they go back into the handshake.
      impl.open = false;
      const Io io = driveHandshake(impl);
      if (io == Io::Failed) return io;
      if (io != Io::Done && impl.plain.size() <= impl.plainRead) return io;
    }
    if (impl.plain.size() > impl.plainRead) return Io::Done;
  }
  return Io::WantRead;
}

// Trusts only the certificates of `caFile` for the peer's chain; false with
// `why` set.
bool trustCaFile(Context::Impl& impl, const std::string& caFile, std::string& why) {
  std::string text;
  if (!readFile(caFile, text)) {
    why = "cannot read the CA file \"" + caFile + "\": it cannot be opened";
    return false;
  }
  impl.caStore = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (impl.caStore == nullptr) {
    why = "cannot make a certificate store: " +
          statusText(static_cast<SECURITY_STATUS>(GetLastError()));
    return false;
  }
  if (addPemCertificates(impl.caStore, text, nullptr) == 0) {
    why = "cannot read the CA file \"" + caFile + "\": no PEM certificate in it";
    return false;
  }
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  config.hExclusiveRoot = impl.caStore;
  config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
  if (!CertCreateCertificateChainEngine(&config, &impl.chainEngine)) {
    why = "cannot make a certificate chain engine: " +
          statusText(static_cast<SECURITY_STATUS>(GetLastError()));
    return false;
  }
  return true;
}

// Schannel's client credentials (TLS 1.2, the peer checked by verifyPeer),
// with our own certificate when one was loaded; false with `why` set.
bool acquireClientCredentials(Context::Impl& impl, std::string& why) {
  PCCERT_CONTEXT own = impl.own.certificate();
  SCHANNEL_CRED credentials{};
  credentials.dwVersion = SCHANNEL_CRED_VERSION;
  credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  if (own != nullptr) {
    credentials.cCreds = 1;
    credentials.paCred = &own;
  }
  char package[] = UNISP_NAME_A;
  TimeStamp expiry{};
  const SECURITY_STATUS status =
      AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &credentials,
                                nullptr, nullptr, &impl.credentials, &expiry);
  if (status != SEC_E_OK) {
    why = "cannot make TLS credentials: " + statusText(status);
    return false;
  }
  impl.haveCredentials = true;
  return true;
}

}  // namespace

bool receivingAvailable() { return false; }

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Context::~Context() = default;

std::shared_ptr<const Context> Context::client(const ClientSettings& settings, std::string& why) {
  if (!clientSettingsComplete(settings, why)) return nullptr;
  auto impl = std::make_unique<Impl>();
  if (!trustCaFile(*impl, settings.caFile, why)) return nullptr;
  if (!settings.certFile.empty()) {
    if (!impl->own.load(settings.certFile, settings.keyFile, why)) return nullptr;
  }
  if (!acquireClientCredentials(*impl, why)) return nullptr;
  return std::make_shared<const Context>(std::move(impl));
}

std::shared_ptr<const Context> Context::server(const ServerSettings& settings, std::string& why) {
  if (!serverSettingsComplete(settings, why)) return nullptr;
  why = "tls:// receiving is not available in this build";
  return nullptr;
}

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

std::unique_ptr<Session> Session::client(const Context& context, net::SocketHandle socket,
                                         const std::string& name, std::string& why) {
  if (name.empty()) {
    why = "cannot check an empty name";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->context = &context.impl();
  impl->socket = socket;
  impl->name = name;
  return std::make_unique<Session>(std::move(impl));
}

std::unique_ptr<Session> Session::server(const Context& /*context*/, net::SocketHandle /*socket*/,
                                         std::string& why) {
  why = "tls:// receiving is not available in this build";
  return nullptr;
}

Io Session::handshake() {
  const Io io = driveHandshake(*impl_);
  if (io == Io::Failed && impl_->why.rfind("the connection was closed", 0) == 0)
    impl_->why += " during the handshake";
  return io;
}

Io Session::read(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  Impl& impl = *impl_;
  if (impl.plain.size() <= impl.plainRead) {
    impl.plain.clear();
    impl.plainRead = 0;
    if (impl.closed || impl.ended) return Io::Closed;
    if (!impl.open) {
      // A handshake the peer started is still going on: it goes first.
      const Io io = driveHandshake(impl);
      if (io != Io::Done) return io;
    }
    if (!impl.out.empty()) {
      const Io sent = flush(impl);
      if (sent == Io::Closed) return Io::Closed;
    }
    const Io io = decryptSome(impl);
    if (io != Io::Done) return io;
  }
  got = std::min(size, impl.plain.size() - impl.plainRead);
  std::memcpy(buffer, impl.plain.data() + impl.plainRead, got);
  impl.plainRead += got;
  return Io::Done;
}

Io Session::write(const char* data, std::size_t size, std::size_t& wrote) {
  wrote = 0;
  Impl& impl = *impl_;
  if (impl.closed || impl.ended) return Io::Closed;
  if (!impl.open) {
    // A handshake the peer started is still going on: it goes first.
    const Io io = driveHandshake(impl);
    if (io != Io::Done) return io;
  }
  if (impl.writeTaken == 0) {
    if (!impl.out.empty()) {
      const Io sent = flush(impl);
      if (sent != Io::Done) return sent;
    }
    if (size == 0) return Io::Done;
    const std::size_t take = std::min<std::size_t>(size, impl.sizes.cbMaximumMessage);
    std::vector<char> record(impl.sizes.cbHeader + take + impl.sizes.cbTrailer);
    std::memcpy(record.data() + impl.sizes.cbHeader, data, take);
    SecBuffer buffers[4]{};
    buffers[0] = {impl.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
    buffers[1] = {static_cast<ULONG>(take), SECBUFFER_DATA, record.data() + impl.sizes.cbHeader};
    buffers[2] = {impl.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
                  record.data() + impl.sizes.cbHeader + take};
    buffers[3].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = EncryptMessage(&impl.security, 0, &message, 0);
    if (status != SEC_E_OK) {
      impl.why = "cannot encrypt a TLS record: " + statusText(status);
      return Io::Failed;
    }
    record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    impl.out.swap(record);
    impl.outSent = 0;
    impl.writeTaken = take;
  }
  const Io sent = flush(impl);
  if (sent == Io::Closed) return Io::Closed;
  if (sent != Io::Done) return sent;
  wrote = impl.writeTaken;
  impl.writeTaken = 0;
  return Io::Done;
}

bool Session::pending() const { return impl_->plain.size() > impl_->plainRead; }

void Session::shutdown() {
  Impl& impl = *impl_;
  if (!impl.open || !impl.haveSecurity) return;
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc control{SECBUFFER_VERSION, 1, &token};
  if (ApplyControlToken(&impl.security, &control) != SEC_E_OK) return;
  impl.in.clear();
  (void)clientStep(impl);
  (void)flush(impl);
  impl.open = false;
  impl.ended = true;
}

const std::string& Session::why() const { return impl_->why; }

}  // namespace wsengine::tls
