#include "tls/tls_settings_check.h"

namespace wsengine::tls {

bool clientSettingsComplete(const ClientSettings& settings, std::string& why) {
  if (settings.caFile.empty()) {
    why = "no CA file: the peer's certificate cannot be verified";
    return false;
  }
  if (settings.certFile.empty() != settings.keyFile.empty()) {
    why = "a client certificate needs both its certificate file and its key file";
    return false;
  }
  return true;
}

bool serverSettingsComplete(const ServerSettings& settings, std::string& why) {
  if (settings.certFile.empty() || settings.keyFile.empty()) {
    why = "a TLS listener needs a certificate file and a key file";
    return false;
  }
  return true;
}

}  // namespace wsengine::tls
