// The module's printf-style formatter.
//
// Formats into a buffer of 8192 bytes local to the call. A text that needs
// more than 8191 characters, or a format that fails, is returned as the
// form's fallback text instead; a text is never returned cut short. Safe to
// call from several threads at once.
#pragma once

#include <string>

namespace kiv::trace {

inline constexpr int kFormatBufferSize = 8192;
inline constexpr const char* kFallbackText =
    "<malformed format string, incorrect number of arguments or msg doesn't fit in buffer>";

std::string formatMessage(const std::string& format);
std::string formatMessage(const std::string& format, const int& value);
std::string formatMessage(const std::string& format, const char* const& value);

}  // namespace kiv::trace
