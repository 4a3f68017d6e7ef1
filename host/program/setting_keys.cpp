#include "program/setting_keys.h"

#include <cerrno>
#include <cstdlib>

namespace wshost::program {

std::optional<SettingKey> findSettingKey(const std::string& key) {
  for (const SettingKey& k : kSettingKeys) {
    if (key == k.name || key == std::to_string(k.id)) return k;
  }
  return std::nullopt;
}

std::optional<std::int32_t> parseInt32(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  if (text.size() - i > 11) return std::nullopt;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<store::AttributeValue> settingValue(const SettingKey& key, const std::string& text) {
  if (key.type == SettingType::Text) return store::AttributeValue(text);
  const auto number = parseInt32(text);
  if (!number) return std::nullopt;
  return store::AttributeValue(*number);
}

SettingValues defaultSettings() {
  SettingValues values;
  for (const SettingKey& k : kSettingKeys) values.emplace(k.id, *settingValue(k, k.defaultText));
  return values;
}

std::string knownSettingKeys() {
  std::string names;
  std::string ids;
  for (const SettingKey& k : kSettingKeys) {
    names += (names.empty() ? "" : ", ") + std::string(k.name);
    ids += (ids.empty() ? "" : ", ") + std::to_string(k.id);
  }
  return names + " or " + ids;
}

std::string settingText(const store::AttributeValue& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return std::to_string(*i);
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "1" : "0";
  return std::get<std::string>(value);
}

}  // namespace wshost::program
