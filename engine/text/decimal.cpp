#include "text/decimal.h"

#include <charconv>
#include <system_error>

namespace wsengine {

std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t low,
                                          std::uint64_t high, std::size_t maxLength) noexcept {
  // from_chars takes no blank and no '+', but it would take a '-': the text
  // must open with a digit.
  if (text.empty() || text.size() > maxLength || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const std::from_chars_result result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace wsengine
