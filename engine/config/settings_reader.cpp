#include "config/settings_reader.h"

#include <string>
#include <string_view>
#include <utility>

namespace wsengine {

void SettingsReader::refuse(std::string_view name, std::string_view value, std::string_view wanted,
                            std::string_view kept) const {
  std::string line;
  line.append(name).append("=\"").append(value).append("\" is not ").append(wanted);
  line.append("; the default ").append(kept).append(" is kept");
  problems_.push_back(std::move(line));
}

namespace {

std::string octalText(unsigned value) {
  std::string text;
  do {
    text.insert(text.begin(), static_cast<char>('0' + (value & 7u)));
    value >>= 3;
  } while (value != 0);
  return text;
}

}  // namespace

void SettingsReader::octal(const char* name, unsigned low, unsigned high, unsigned& value,
                           std::size_t maxLength) const {
  const char* given = text(name);
  if (given == nullptr) return;
  const std::string_view digits(given);
  bool valid = !digits.empty() && digits.size() <= maxLength;
  unsigned read = 0;
  for (const char c : digits) {
    if (!valid || c < '0' || c > '7') {
      valid = false;
      break;
    }
    read = read * 8 + static_cast<unsigned>(c - '0');
  }
  if (valid && read >= low && read <= high) {
    value = read;
    return;
  }
  refuse(name, digits, "an octal number from " + octalText(low) + " to " + octalText(high),
         octalText(value));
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
