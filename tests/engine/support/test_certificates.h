// Throwaway certificates for the TLS tests, made at test time with the
// openssl program in a directory of the test's own (no key is ever checked
// in): a CA, a server certificate it signs for "localhost" and 127.0.0.1, a
// client certificate it signs, and a second, untrusted CA with a server
// certificate of its own for the same names. POSIX only.
#pragma once

#include <string>
#include <vector>

namespace wstest {

class TestCertificates {
 public:
  // Makes every file in `directory` (created if missing); made() tells
  // whether that worked, why() what the openssl program said otherwise.
  explicit TestCertificates(std::string directory);

  bool made() const { return made_; }
  const std::string& why() const { return why_; }

  std::string caFile() const { return file("ca.pem"); }
  // A folder holding the CA under its hash name, for peers that read a CA folder.
  std::string caDirectory() const { return file("cadir"); }
  std::string serverCert() const { return file("server.pem"); }
  std::string serverKey() const { return file("server.key"); }
  std::string clientCert() const { return file("client.pem"); }
  std::string clientKey() const { return file("client.key"); }
  std::string rogueCaFile() const { return file("rogue-ca.pem"); }
  std::string rogueServerCert() const { return file("rogue-server.pem"); }
  std::string rogueServerKey() const { return file("rogue-server.key"); }

 private:
  std::string file(const std::string& name) const { return directory_ + "/" + name; }
  bool makeCa(const std::string& name, const std::string& commonName);
  bool makeSigned(const std::string& name, const std::string& ca, const std::string& commonName);
  // Runs `argv` (its program found on PATH); false with why_ set when it failed.
  bool run(const std::vector<std::string>& argv);

  std::string directory_;
  bool made_ = false;
  std::string why_;
};

}  // namespace wstest
