// The settings-file parser on any bytes: it gives the four settings, each of
// its type, or throws BadInput.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "program/bad_input.h"
#include "program/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wshost::program;
  const std::string content(reinterpret_cast<const char*>(data), size);
  try {
    const SettingValues values = parseSettings(content, "fuzz.conf");
    if (values.size() != std::size(kSettingKeys)) std::abort();
    for (const SettingKey& key : kSettingKeys) {
      const auto& value = values.at(key.id);
      const bool isText = std::holds_alternative<std::string>(value);
      if (isText != (key.type == SettingType::Text)) std::abort();
      if (isText && std::get<std::string>(value).find('\0') != std::string::npos) std::abort();
    }
  } catch (const BadInput&) {
  }
  return 0;
}
