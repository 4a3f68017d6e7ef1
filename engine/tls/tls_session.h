// TLS sessions over a connected, non-blocking stream socket: a client that
// verifies its peer's certificate chain against a CA file and the peer's
// name, and a server that presents a certificate and, when given a CA file,
// requires and verifies one from each client. Nothing here ever waits: each
// call does what the socket allows now and says what it waits for.
//
// A Context is safe for concurrent use (sessions of many threads share one);
// a Session belongs to one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "sockets/sockets.h"

namespace wsengine::tls {

// False when this build's TLS has no server side: server contexts then fail
// to be made, saying so.
bool receivingAvailable();

struct ClientSettings {
  std::string caFile;    // the CAs the server's chain must end in; REQUIRED
  std::string certFile;  // optional: the client's certificate chain (PEM)
  std::string keyFile;   // its private key (PEM); REQUIRED with certFile
};

struct ServerSettings {
  std::string certFile;      // the server's certificate chain (PEM); REQUIRED
  std::string keyFile;       // its private key (PEM); REQUIRED
  std::string clientCaFile;  // optional: client certificates required, verified against it
};

class Context {
 public:
  struct Impl;

  // A client context; null when the files cannot be read or do not fit,
  // `why` then says which and why.
  static std::shared_ptr<const Context> client(const ClientSettings& settings, std::string& why);
  // A server context; null as for client().
  static std::shared_ptr<const Context> server(const ServerSettings& settings, std::string& why);

  explicit Context(std::unique_ptr<Impl> impl);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// What a call did, or what it waits for before it can go on.
enum class Io {
  Done,       // done (read or wrote bytes, or the handshake is over)
  WantRead,   // call again once the socket is readable
  WantWrite,  // call again once the socket is writable
  Closed,     // the peer ended the session (or closed the connection)
  Failed,     // the session failed; why() says why
};

class Session {
 public:
  struct Impl;

  // A client session on `socket` that accepts only a chain ending in the
  // context's CAs for a certificate naming `name` (a DNS name, or an IP
  // address as text). Null when no session could be made (`why` says why).
  // The socket stays the caller's: the session never closes it.
  static std::unique_ptr<Session> client(const Context& context, net::SocketHandle socket,
                                         const std::string& name, std::string& why);
  // A server session on `socket`; null as for client().
  static std::unique_ptr<Session> server(const Context& context, net::SocketHandle socket,
                                         std::string& why);

  explicit Session(std::unique_ptr<Impl> impl);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Takes the handshake as far as the socket allows. Failed: why() names the
  // reason (an untrusted CA, a name mismatch, an expired certificate, the
  // peer's alert...). A client whose server asked for its certificate is
  // done only once the server accepted it, or after a short wait where the
  // protocol gives no word of it (TLS 1.3 refuses a client's certificate
  // after the client's handshake is over): a refusal is then Failed too.
  Io handshake();
  // Reads decrypted bytes into `buffer`; Done with `got` > 0. REQUIRES: the
  // handshake is done.
  Io read(char* buffer, std::size_t size, std::size_t& got);
  // Writes from `data`; Done with `wrote` > 0, possibly fewer than `size`.
  // After WantRead or WantWrite the next call passes the same bytes again.
  // REQUIRES: the handshake is done.
  Io write(const char* data, std::size_t size, std::size_t& wrote);
  // True when decrypted bytes wait in the session, which no socket wait shows.
  bool pending() const;
  // Sends the end of the session if the socket takes it now; never waits.
  void shutdown();
  // Why the last call failed.
  const std::string& why() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace wsengine::tls
