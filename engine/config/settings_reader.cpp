#include "config/settings_reader.h"

#include <utility>

namespace wsengine {

void SettingsReader::refuse(std::string_view name, std::string_view value, std::string_view wanted,
                            std::string_view kept) const {
  std::string line;
  line.append(name).append("=\"").append(value).append("\" is not ").append(wanted);
  line.append("; the default ").append(kept).append(" is kept");
  problems_.push_back(std::move(line));
}

void SettingsReader::problem(std::string text) const { problems_.push_back(std::move(text)); }

std::optional<std::uint64_t> SettingsReader::decimal(const char* name, std::uint64_t low,
                                                     std::uint64_t high, std::size_t maxLength,
                                                     std::uint64_t kept) const {
  const char* value = text(name);
  if (value == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> parsed = parseDecimal(value, low, high, maxLength);
  if (!parsed) {
    refuse(name, value, "a number from " + std::to_string(low) + " to " + std::to_string(high),
           std::to_string(kept));
  }
  return parsed;
}

}  // namespace wsengine
