// Line handling shared by the settings file and the scenario parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wshost::program {

std::string trim(const std::string& text);

// A UTF-8 byte-order mark, as some editors write at the start of a file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The lines of `text`, without their line breaks ("\n" or "\r\n"); a
// byte-order mark at the very start is skipped.
std::vector<std::string> splitLines(const std::string& text);

// Empty when `line` holds no NUL byte, otherwise a message saying where it is:
// a NUL would silently cut the value short on its way into the store.
std::string nulByteProblem(const std::string& line);

}  // namespace wshost::program
