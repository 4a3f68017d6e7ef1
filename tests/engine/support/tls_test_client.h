// A TLS client of the tests' own, on OpenSSL and a blocking loopback socket:
// connects to 127.0.0.1, verifies the server's chain against a CA file and
// its certificate against 127.0.0.1, optionally presents a client
// certificate, and sends bytes. POSIX only.
#pragma once

#include <cstdint>
#include <string>

namespace wstest {

struct TlsClientFiles {
  std::string caFile;
  std::string certFile;  // empty: no client certificate
  std::string keyFile;
};

class TlsTestClient {
 public:
  // Connects and shakes hands, waiting at most five seconds; connected()
  // tells whether that worked, why() what failed.
  TlsTestClient(std::uint16_t port, const TlsClientFiles& files);
  ~TlsTestClient();
  TlsTestClient(const TlsTestClient&) = delete;
  TlsTestClient& operator=(const TlsTestClient&) = delete;

  bool connected() const { return connected_; }
  const std::string& why() const { return why_; }
  // True when every byte was written into the session.
  bool send(const std::string& bytes);
  // True when the server ended the session or closed the connection within
  // `ms` milliseconds; any bytes it sent are read and dropped.
  bool closedByPeer(int ms);
  // Ends the session and closes the socket.
  void close();

 private:
  int socket_ = -1;
  void* ssl_ = nullptr;
  void* ctx_ = nullptr;
  bool connected_ = false;
  std::string why_;
};

}  // namespace wstest
