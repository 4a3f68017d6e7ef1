// Strict decimal numbers from text: one or more ASCII digits and nothing
// else (no sign, no blank, no other character), range-checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace wsengine {

// No bound on the number of characters (leading zeros included).
inline constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();

// The value of `text` when it is a decimal number from `low` to `high`
// written with at most `maxLength` characters; nothing otherwise (empty, a
// sign, a blank, any other character, too long, outside the range). Never throws.
std::optional<std::uint64_t> parseDecimal(
    std::string_view text, std::uint64_t low = 0,
    std::uint64_t high = std::numeric_limits<std::uint64_t>::max(),
    std::size_t maxLength = kAnyLength) noexcept;

}  // namespace wsengine
