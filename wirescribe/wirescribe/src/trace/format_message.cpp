#include "trace/format_message.h"

#include <cstdio>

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

}  // namespace

// Each form owns its fallback string, built on the form's first call under the
// thread-safe initialisation of function-local statics.

std::string formatMessage(const std::string& format) {
  static const std::string fallback(kFallbackText);
  char buffer[kFormatBufferSize];
  const int needed = std::snprintf(buffer, sizeof buffer, format.c_str());
  if (!fits(needed)) return fallback;
  return std::string(buffer);
}

std::string formatMessage(const std::string& format, const int& value) {
  static const std::string fallback(kFallbackText);
  char buffer[kFormatBufferSize];
  const int needed = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
  if (!fits(needed)) return fallback;
  return std::string(buffer);
}

std::string formatMessage(const std::string& format, const char* const& value) {
  static const std::string fallback(kFallbackText);
  char buffer[kFormatBufferSize];
  const int needed = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
  if (!fits(needed)) return fallback;
  return std::string(buffer);
}

}  // namespace kiv::trace
