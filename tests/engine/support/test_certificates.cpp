#include "support/test_certificates.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/child_process.h"

namespace wstest {

namespace {

// The arguments of a new P-256 key, unencrypted, then `rest`.
std::vector<std::string> withNewKey(std::vector<std::string> head,
                                    const std::vector<std::string>& rest) {
  for (const char* argument :
       {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"}) {
    head.emplace_back(argument);
  }
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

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
  made_ = run({"openssl", "rehash", caDirectory()});
}

bool TestCertificates::makeCa(const std::string& name, const std::string& commonName) {
  return run(
      withNewKey({"openssl", "req", "-x509"},
                 {"-keyout", file(name + ".key"), "-out", file(name + ".pem"), "-days", "2",
                  "-subj", "/CN=" + commonName, "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
}

bool TestCertificates::makeSigned(const std::string& name, const std::string& ca,
                                  const std::string& commonName) {
  return run(withNewKey({"openssl", "req"}, {"-keyout", file(name + ".key"), "-out",
                                             file(name + ".csr"), "-subj", "/CN=" + commonName})) &&
         run({"openssl", "x509", "-req", "-in", file(name + ".csr"), "-CA", file(ca + ".pem"),
              "-CAkey", file(ca + ".key"), "-CAcreateserial", "-days", "2", "-extfile",
              file("leaf.ext"), "-out", file(name + ".pem")});
}

bool TestCertificates::run(const std::vector<std::string>& argv) {
  const std::string program = findProgram(argv.front());
  if (program.empty()) {
    why_ = "no " + argv.front() + " program on PATH";
    return false;
  }
  std::vector<std::string> command = argv;
  command.front() = program;
  const int status = runToEnd(command);
  if (status == 0) return true;
  why_.clear();
  for (const std::string& argument : argv) why_ += argument + " ";
  why_ += "exited with " + std::to_string(status);
  return false;
}

}  // namespace wstest
