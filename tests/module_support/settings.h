// The four settings as a test writes them into the store.
#pragma once

#include <cstdint>
#include <string>

#include "program/setting_keys.h"
#include "storelib/store_control.h"

namespace wstest {

using wshost::program::kDirectoryId;
using wshost::program::kHostnameId;
using wshost::program::kMlLoggingId;
using wshost::program::kPortId;
using wshost::store::kSettingsNode;
using wshost::store::kSettingsParentNode;

// The settings node as journal lines name it: node="165/186".
inline const std::string kNodeField =
    std::string("node=\"") + wshost::store::kSettingsNodePath + "\"";

struct Settings {
  std::int32_t mlLogging = 0;  // stored as an integer, as the host does
  std::string hostname;
  std::int32_t port = 0;
  std::string directory;
};

// Puts the settings into the store without notifying anyone.
void presetSettings(const Settings& s);

}  // namespace wstest
