#include "support/octet_frame_parser.h"

#include <cstddef>

namespace wstest {

std::vector<std::string> OctetFrameParser::feed(std::string_view bytes) {
  std::vector<std::string> messages;
  if (broken_) return messages;
  pending_.append(bytes.data(), bytes.size());
  std::size_t at = 0;
  for (;;) {
    std::size_t length = 0;
    std::size_t digits = 0;
    while (at + digits < pending_.size() && pending_[at + digits] >= '0' &&
           pending_[at + digits] <= '9' && digits < 10) {
      length = length * 10 + static_cast<std::size_t>(pending_[at + digits] - '0');
      ++digits;
    }
    if (at + digits >= pending_.size()) break;  // the count is not complete yet
    if (digits == 0 || pending_[at + digits] != ' ' || (pending_[at] == '0' && digits > 1)) {
      broken_ = true;
      break;
    }
    const std::size_t start = at + digits + 1;
    if (pending_.size() - start < length) break;
    messages.emplace_back(pending_, start, length);
    at = start + length;
  }
  pending_.erase(0, at);
  return messages;
}

}  // namespace wstest
