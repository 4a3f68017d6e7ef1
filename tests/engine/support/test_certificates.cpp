#include "support/test_certificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace wstest {

namespace {

constexpr const char* kKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

TestCertificates::TestCertificates(std::string directory) : directory_(std::move(directory)) {
  std::filesystem::create_directories(caDirectory());
  {
    std::ofstream extensions(file("leaf.ext"));
    extensions << "basicConstraints=CA:FALSE\n"
               << "keyUsage=critical,digitalSignature,keyEncipherment\n"
               << "extendedKeyUsage=serverAuth,clientAuth\n"
               << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  }
  made_ = makeCa("ca", "wirescribe test CA") && makeSigned("server", "ca", "localhost") &&
          makeSigned("client", "ca", "test client") && makeCa("rogue-ca", "wirescribe rogue CA") &&
          makeSigned("rogue-server", "rogue-ca", "localhost");
  if (!made_) return;
  std::filesystem::copy_file(caFile(), caDirectory() + "/ca.pem",
                             std::filesystem::copy_options::overwrite_existing);
  made_ = run("openssl rehash '" + caDirectory() + "'");
}

bool TestCertificates::makeCa(const std::string& name, const std::string& commonName) {
  return run(std::string("openssl req -x509") + kKey + " -keyout '" + file(name + ".key") +
             "' -out '" + file(name + ".pem") + "' -days 2 -subj '/CN=" + commonName +
             "' -addext basicConstraints=critical,CA:TRUE"
             " -addext keyUsage=critical,keyCertSign,cRLSign");
}

bool TestCertificates::makeSigned(const std::string& name, const std::string& ca,
                                  const std::string& commonName) {
  return run(std::string("openssl req") + kKey + " -keyout '" + file(name + ".key") + "' -out '" +
             file(name + ".csr") + "' -subj '/CN=" + commonName + "'") &&
         run("openssl x509 -req -in '" + file(name + ".csr") + "' -CA '" + file(ca + ".pem") +
             "' -CAkey '" + file(ca + ".key") + "' -CAcreateserial -days 2 -extfile '" +
             file("leaf.ext") + "' -out '" + file(name + ".pem") + "'");
}

bool TestCertificates::run(const std::string& command) {
  const std::string said = file("openssl.out");
  if (std::system((command + " >'" + said + "' 2>&1").c_str()) == 0) return true;
  std::ifstream in(said);
  std::stringstream text;
  text << in.rdbuf();
  why_ = command + ": " + text.str();
  return false;
}

}  // namespace wstest
