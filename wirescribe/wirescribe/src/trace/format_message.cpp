#include "trace/format_message.h"

#include <cstdio>
#include <string_view>

// The format is the caller's: it comes from the module's own literals.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

namespace kiv::trace {
namespace {

// snprintf's result taken as unsigned: a negative result (failed formatting)
// becomes huge, so one comparison catches both failure and overflow.
bool fits(int needed) {
  return static_cast<unsigned int>(needed) <= static_cast<unsigned int>(kFormatBufferSize - 1);
}

template <typename... Values>
std::string formatWith(std::string_view fallback, const std::string& format,
                       const Values&... values) {
  char buffer[kFormatBufferSize];
  const int needed = std::snprintf(buffer, sizeof buffer, format.c_str(), values...);
  if (!fits(needed)) return std::string(fallback);
  return std::string(buffer);
}

}  // namespace

// Each form owns its fallback, held in constant storage: it is initialised
// before any thread can call, is never destroyed, and so stays intact for a
// trace made while the library is being unloaded.

std::string formatMessage(const std::string& format) {
  static constexpr std::string_view fallback{kFallbackText};
  return formatWith(fallback, format);
}

std::string formatMessage(const std::string& format, const int& value) {
  static constexpr std::string_view fallback{kFallbackText};
  return formatWith(fallback, format, value);
}

std::string formatMessage(const std::string& format, const char* const& value) {
  static constexpr std::string_view fallback{kFallbackText};
  return formatWith(fallback, format, value);
}

}  // namespace kiv::trace
