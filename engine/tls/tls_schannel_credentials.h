// A certificate of our own for Schannel, read from PEM files: the chain into
// an in-memory store, the RSA private key (PKCS#8 or PKCS#1) into a key
// container of its own that lives as long as the certificate does. Not safe
// for concurrent changes; once made, it is only read.
#pragma once

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincrypt.h>

#include <string>

namespace wsengine::tls {

// Adds every PEM certificate of `text` to `store`; how many it added. The
// first one added, when `first` is not null, is stored there (the caller
// frees it).
int addPemCertificates(HCERTSTORE store, const std::string& text, PCCERT_CONTEXT* first);

// The text of a Windows status or error code, with the code itself.
std::string statusText(long status);

// The whole content of the file at `path`; false when it cannot be read.
bool readFile(const std::string& path, std::string& text);

class OwnCertificate {
 public:
  OwnCertificate() = default;
  ~OwnCertificate();
  OwnCertificate(const OwnCertificate&) = delete;
  OwnCertificate& operator=(const OwnCertificate&) = delete;

  // Reads the chain of `certFile` (the first certificate is ours) and its
  // key from `keyFile`; false with `why` set when a file cannot be read,
  // holds no certificate or no supported key, or the key does not belong to
  // the certificate.
  bool load(const std::string& certFile, const std::string& keyFile, std::string& why);

  // The certificate, its key attached; null until load() succeeded.
  PCCERT_CONTEXT certificate() const { return certificate_; }

 private:
  bool importKey(const std::string& certFile, const std::string& keyFile, const std::string& text,
                 std::string& why);

  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT certificate_ = nullptr;
  HCRYPTPROV provider_ = 0;
  std::wstring container_;  // the key container's name; empty when none was made
};

}  // namespace wsengine::tls
