// Strict decimal numbers from text: digits only, no sign, no blanks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wsengine {

// The value of `text` when it is one to twenty decimal digits that fit in 64
// bits; nothing otherwise (empty, a sign, a blank, any other character, overflow).
std::optional<std::uint64_t> parseDecimal(std::string_view text) noexcept;

}  // namespace wsengine
