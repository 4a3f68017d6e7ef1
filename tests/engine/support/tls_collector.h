// A real collector receiving syslog over TLS (RFC 5425) for the tests: rsyslog
// with its GnuTLS stream driver (imtcp, StreamDriver "gtls"; its OpenSSL
// driver "ossl" of 8.2302 leaves records that arrive in one burst unread
// until more come) or syslog-ng
// with syslog(transport("tls")) and its tls() options (the driver that takes
// octet-counted frames; network() splits a stream at line ends), started unprivileged with a
// configuration of the test's own on 127.0.0.1, writing each message's text as one line into a
// temporary directory, never the system daemon, ended by its own pid. It presents the server
// certificate it is given. POSIX only.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/tls_test_client.h"

namespace wstest {

enum class TlsPeer { Rsyslog, SyslogNg };

const char* tlsPeerName(TlsPeer peer);
// Empty when rsyslog's stream driver `driver` ("gtls", "ossl") is installed;
// else why not (for a skip).
std::string rsyslogDriverMissing(const std::string& driver);
// Printed by its name in test output.
inline void PrintTo(TlsPeer peer, std::ostream* os) { *os << tlsPeerName(peer); }

struct TlsServerFiles {
  std::string certFile;
  std::string keyFile;
  std::string caFile;       // what the probe verifies the collector against
  std::string caDirectory;  // the CA as a hashed folder (syslog-ng)
};

class TlsCollector {
 public:
  static constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";
  static constexpr const char* kSyslogNg = "/opt/wirescribe-peers/syslog-ng/syslog-ng";
  // Empty when `peer` can run here; else why not (for a skip).
  static std::string missing(TlsPeer peer);

  TlsCollector(TlsPeer peer, std::string directory, TlsServerFiles files);
  TlsCollector(const TlsCollector&) = delete;
  TlsCollector& operator=(const TlsCollector&) = delete;
  ~TlsCollector();

  // Starts the daemon on a free port below the ephemeral range and waits
  // (bounded) until a probe sent over TLS has arrived; a few ports are tried.
  // False with why() saying why (with what the daemon printed).
  bool start();
  void stop();

  int port() const { return port_; }
  const std::string& why() const { return why_; }
  // What the daemon printed so far.
  std::string said() const;
  // The messages received so far, in order, probes left out.
  std::vector<std::string> messages() const;
  // Waits at most `timeout` until at least `count` messages are in the file.
  bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  bool startOn(int port);
  void writeConfig(int port) const;
  std::vector<std::string> lines() const;

  TlsPeer peer_;
  std::string directory_;
  TlsServerFiles files_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_;
};

}  // namespace wstest
