#include "tls/tls_schannel_credentials.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace wsengine::tls {

namespace {

// X.509 alone: wine's Schannel takes no certificate that also names PKCS#7.
constexpr DWORD kEncoding = X509_ASN_ENCODING;

// The DER bytes of every PEM block of `text` that starts with `begin`.
std::vector<std::vector<BYTE>> pemBlocks(const std::string& text, const std::string& label) {
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  std::vector<std::vector<BYTE>> blocks;
  std::size_t at = 0;
  for (;;) {
    const std::size_t from = text.find(begin, at);
    if (from == std::string::npos) break;
    const std::size_t to = text.find(end, from);
    if (to == std::string::npos) break;
    at = to + end.size();
    const std::string block = text.substr(from, at - from);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
      continue;
    der.resize(size);
    blocks.push_back(std::move(der));
  }
  return blocks;
}

// Decodes `der` as `type`; empty when it is not one.
std::vector<BYTE> decode(LPCSTR type, const std::vector<BYTE>& der) {
  DWORD size = 0;
  if (!CryptDecodeObjectEx(kEncoding, type, der.data(), static_cast<DWORD>(der.size()), 0, nullptr,
                           nullptr, &size))
    return std::vector<BYTE>();
  std::vector<BYTE> decoded(size);
  if (!CryptDecodeObjectEx(kEncoding, type, der.data(), static_cast<DWORD>(der.size()), 0, nullptr,
                           decoded.data(), &size))
    return std::vector<BYTE>();
  decoded.resize(size);
  return decoded;
}

// One DER element: where its content starts and how long it is.
struct DerElement {
  BYTE tag = 0;
  std::size_t content = 0;
  std::size_t length = 0;
  std::size_t end() const { return content + length; }
};

// Reads the element at `at` of `der` up to `limit`; false when it is cut short.
bool readElement(const std::vector<BYTE>& der, std::size_t at, std::size_t limit,
                 DerElement& element) {
  if (at + 2 > limit) return false;
  element.tag = der[at];
  std::size_t length = der[at + 1];
  std::size_t content = at + 2;
  if ((length & 0x80) != 0) {
    const std::size_t octets = length & 0x7f;
    if (octets == 0 || octets > 4 || content + octets > limit) return false;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | der[content + i];
    content += octets;
  }
  if (content + length > limit) return false;
  element.content = content;
  element.length = length;
  return true;
}

// The algorithm of a PKCS#8 PrivateKeyInfo (SEQUENCE { INTEGER version,
// SEQUENCE { OID algorithm, parameters }, OCTET STRING key, ... }) as its
// OID's DER content, and the key; false when `der` is not one. Read here:
// CryptDecodeObjectEx has no PKCS_PRIVATE_KEY_INFO decoder on wine.
bool readPkcs8(const std::vector<BYTE>& der, std::vector<BYTE>& algorithm, std::vector<BYTE>& key) {
  DerElement outer;
  DerElement version;
  DerElement identifier;
  DerElement oid;
  DerElement octets;
  if (!readElement(der, 0, der.size(), outer) || outer.tag != 0x30 ||
      !readElement(der, outer.content, outer.end(), version) || version.tag != 0x02 ||
      !readElement(der, version.end(), outer.end(), identifier) || identifier.tag != 0x30 ||
      !readElement(der, identifier.content, identifier.end(), oid) || oid.tag != 0x06 ||
      !readElement(der, identifier.end(), outer.end(), octets) || octets.tag != 0x04)
    return false;
  algorithm.assign(der.begin() + static_cast<std::ptrdiff_t>(oid.content),
                   der.begin() + static_cast<std::ptrdiff_t>(oid.end()));
  key.assign(der.begin() + static_cast<std::ptrdiff_t>(octets.content),
             der.begin() + static_cast<std::ptrdiff_t>(octets.end()));
  return true;
}

// The DER content of the OIDs rsaEncryption (1.2.840.113549.1.1.1) and
// id-ecPublicKey (1.2.840.10045.2.1).
const std::vector<BYTE> kRsaOid{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
const std::vector<BYTE> kEcOid{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};

// A key container name no other context of this process or another uses.
std::wstring newContainerName() {
  static std::atomic<unsigned> made{0};
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"wirescribe-tls-%lu-%u-%llu",
                static_cast<unsigned long>(GetCurrentProcessId()), made.fetch_add(1),
                static_cast<unsigned long long>(GetTickCount64()));
  return name;
}

wchar_t kProviderName[] = MS_ENH_RSA_AES_PROV_W;
constexpr DWORD kProviderType = PROV_RSA_AES;

}  // namespace

std::string statusText(long status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string said;
  if (length > 0 && text != nullptr) {
    said.assign(text, length);
    while (!said.empty() &&
           (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '.'))
      said.pop_back();
  }
  if (text != nullptr) LocalFree(text);
  return said.empty() ? std::string("status ") + code : said + " (" + code + ")";
}

bool readFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

int addPemCertificates(HCERTSTORE store, const std::string& text, PCCERT_CONTEXT* first) {
  int added = 0;
  for (const std::vector<BYTE>& der : pemBlocks(text, "CERTIFICATE")) {
    PCCERT_CONTEXT* keep = (added == 0 && first != nullptr) ? first : nullptr;
    if (CertAddEncodedCertificateToStore(store, kEncoding, der.data(),
                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                         keep))
      ++added;
  }
  return added;
}

OwnCertificate::~OwnCertificate() {
  if (certificate_ != nullptr) CertFreeCertificateContext(certificate_);
  if (store_ != nullptr) CertCloseStore(store_, 0);
  if (provider_ != 0) CryptReleaseContext(provider_, 0);
  if (!container_.empty()) {
    HCRYPTPROV gone = 0;
    (void)CryptAcquireContextW(&gone, container_.c_str(), kProviderName, kProviderType,
                               CRYPT_DELETEKEYSET);
  }
}

bool OwnCertificate::load(const std::string& certFile, const std::string& keyFile,
                          std::string& why) {
  std::string text;
  if (!readFile(certFile, text)) {
    why = "cannot read the certificate file \"" + certFile + "\": it cannot be opened";
    return false;
  }
  store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store_ == nullptr) {
    why = "cannot make a certificate store: " + statusText(static_cast<long>(GetLastError()));
    return false;
  }
  if (addPemCertificates(store_, text, &certificate_) == 0 || certificate_ == nullptr) {
    why = "cannot read the certificate file \"" + certFile + "\": no PEM certificate in it";
    return false;
  }
  std::string keyText;
  if (!readFile(keyFile, keyText)) {
    why = "cannot read the key file \"" + keyFile + "\": it cannot be opened";
    return false;
  }
  return importKey(certFile, keyFile, keyText, why);
}

bool OwnCertificate::importKey(const std::string& certFile, const std::string& keyFile,
                               const std::string& text, std::string& why) {
  const std::string unreadable = "cannot read the key file \"" + keyFile + "\": ";
  std::vector<BYTE> rsaDer;
  const std::vector<std::vector<BYTE>> pkcs8 = pemBlocks(text, "PRIVATE KEY");
  const std::vector<std::vector<BYTE>> pkcs1 = pemBlocks(text, "RSA PRIVATE KEY");
  if (!pkcs8.empty()) {
    std::vector<BYTE> algorithm;
    if (!readPkcs8(pkcs8.front(), algorithm, rsaDer)) {
      why = unreadable + "its PKCS#8 key cannot be decoded";
      return false;
    }
    if (algorithm != kRsaOid) {
      why = unreadable + "only RSA keys are available in this build (the key is " +
            (algorithm == kEcOid ? "an EC key" : "of another algorithm") + ")";
      return false;
    }
  } else if (!pkcs1.empty()) {
    rsaDer = pkcs1.front();
  } else if (text.find("-----BEGIN EC PRIVATE KEY-----") != std::string::npos) {
    why = unreadable + "only RSA keys are available in this build (the key is an EC key)";
    return false;
  } else {
    why = unreadable + "no unencrypted PEM private key in it";
    return false;
  }
  const std::vector<BYTE> blob = decode(PKCS_RSA_PRIVATE_KEY, rsaDer);
  if (blob.empty()) {
    why = unreadable +
          "its RSA key cannot be decoded: " + statusText(static_cast<long>(GetLastError()));
    return false;
  }
  container_ = newContainerName();
  if (!CryptAcquireContextW(&provider_, container_.c_str(), kProviderName, kProviderType,
                            CRYPT_NEWKEYSET)) {
    container_.clear();
    provider_ = 0;
    why = "cannot make a key container: " + statusText(static_cast<long>(GetLastError()));
    return false;
  }
  HCRYPTKEY key = 0;
  if (!CryptImportKey(provider_, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE,
                      &key)) {
    why =
        unreadable + "its key cannot be imported: " + statusText(static_cast<long>(GetLastError()));
    return false;
  }
  CryptDestroyKey(key);
  // The key must be the certificate's: their public halves are compared.
  DWORD size = 0;
  std::vector<BYTE> publicInfo;
  if (CryptExportPublicKeyInfo(provider_, AT_KEYEXCHANGE, kEncoding, nullptr, &size)) {
    publicInfo.resize(size);
    if (!CryptExportPublicKeyInfo(provider_, AT_KEYEXCHANGE, kEncoding,
                                  reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(publicInfo.data()),
                                  &size))
      publicInfo.clear();
  }
  if (publicInfo.empty() ||
      !CertComparePublicKeyInfo(kEncoding,
                                reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(publicInfo.data()),
                                &certificate_->pCertInfo->SubjectPublicKeyInfo)) {
    why =
        "the key file \"" + keyFile + "\" does not belong to the certificate \"" + certFile + "\"";
    return false;
  }
  CRYPT_KEY_PROV_INFO provider{};
  provider.pwszContainerName = &container_[0];
  provider.pwszProvName = kProviderName;
  provider.dwProvType = kProviderType;
  provider.dwKeySpec = AT_KEYEXCHANGE;
  if (!CertSetCertificateContextProperty(certificate_, CERT_KEY_PROV_INFO_PROP_ID, 0, &provider)) {
    why = "cannot attach the key to the certificate: " +
          statusText(static_cast<long>(GetLastError()));
    return false;
  }
  return true;
}

}  // namespace wsengine::tls
