// The escape that keeps every record on one line of a log file while keeping
// its bytes recoverable exactly:
//   backslash -> "\\", LF -> "\n", CR -> "\r", TAB -> "\t", NUL -> "\0",
//   every other byte below 0x20 and DEL (0x7f) -> "\xHH" (two lowercase hex digits);
//   every other byte, 0x80 to 0xff included, is written unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wsengine {

// The largest size the escape of `size` bytes can have.
inline constexpr std::size_t maxEscapedSize(std::size_t size) { return size * 4; }

// Writes the escape of `text` to `out`, which must have room for
// maxEscapedSize(text.size()) characters; returns the number written.
std::size_t escapeRecordText(std::string_view text, char* out) noexcept;

std::string escapeRecordText(std::string_view text);

// The bytes whose escape is `escaped`; nothing when `escaped` is not a
// possible result of escapeRecordText (a lone or unknown backslash sequence,
// a raw control character).
std::optional<std::string> unescapeRecordText(std::string_view escaped);

}  // namespace wsengine
