// Where a message longer than the forwarding size limit is cut.
#pragma once

#include <cstddef>
#include <string_view>

namespace wsengine {

// The length of the longest start of `text` of at most `limit` bytes that
// ends at a UTF-8 character boundary: a multi-byte character that the limit
// would split is left out whole. Bytes that are not UTF-8 move the cut back
// by at most three, as a character could.
inline std::size_t characterBoundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  for (int step = 0; step < 3 && cut > 0; ++step) {
    // A continuation byte (10xxxxxx) at the cut belongs to a character begun before it.
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? limit : cut;
}

}  // namespace wsengine
