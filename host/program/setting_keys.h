// The four settings as the host's files and scripts name them, by key or by
// attribute id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "storelib/store_control.h"

namespace wshost::program {

enum class SettingType { Integer, Text };

struct SettingKey {
  const char* name;
  std::int32_t id;
  SettingType type;
  // The built-in value, as a settings file would write it.
  const char* defaultText;
};

// The attribute ids of the settings node.
inline constexpr std::int32_t kMlLoggingId = 658;
inline constexpr std::int32_t kHostnameId = 302;
inline constexpr std::int32_t kPortId = 231;
inline constexpr std::int32_t kDirectoryId = 998;

// The four, in the order the host writes them: everything else about the
// settings (the defaults, the keys an error message lists) is read from here.
inline constexpr SettingKey kSettingKeys[] = {
    {"ml_logging", kMlLoggingId, SettingType::Integer, "1"},
    {"hostname", kHostnameId, SettingType::Text, "localhost"},
    {"port", kPortId, SettingType::Integer, "5140"},
    {"directory", kDirectoryId, SettingType::Text, "wirescribe-logs"},
};

using SettingValues = std::map<std::int32_t, store::AttributeValue>;

// The key by name or by its attribute id written in decimal.
std::optional<SettingKey> findSettingKey(const std::string& key);

// A signed 32-bit integer in decimal, with an optional sign and nothing else.
std::optional<std::int32_t> parseInt32(const std::string& text);

// The value of `key` from its text; nullopt when an integer key's text is not
// a signed 32-bit integer.
std::optional<store::AttributeValue> settingValue(const SettingKey& key, const std::string& text);

// The built-in settings used without --settings and for keys a file leaves out.
SettingValues defaultSettings();

// The keys by name, then by id: "ml_logging, hostname, port, directory or 658,
// 302, 231, 998".
std::string knownSettingKeys();

// The value as a file would write it.
std::string settingText(const store::AttributeValue& value);

}  // namespace wshost::program
