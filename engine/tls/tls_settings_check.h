// What every TLS implementation refuses before it loads a file: the settings
// a context cannot be made from, in the same words on every platform.
#pragma once

#include <string>

#include "tls/tls_session.h"

namespace wsengine::tls {

// False, with why, without a CA file, or with a client certificate or key
// given without the other.
bool clientSettingsComplete(const ClientSettings& settings, std::string& why);
// False, with why, without both a certificate file and a key file.
bool serverSettingsComplete(const ServerSettings& settings, std::string& why);

}  // namespace wsengine::tls
