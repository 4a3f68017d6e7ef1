#include "forward/octet_counting.h"

namespace wsengine {

void appendOctetCountedFrame(std::string& out, std::string_view message) {
  char digits[24];
  std::size_t length = message.size();
  std::size_t used = 0;
  do {
    digits[sizeof digits - 1 - used] = static_cast<char>('0' + length % 10);
    length /= 10;
    ++used;
  } while (length != 0);
  out.append(digits + sizeof digits - used, used);
  out.push_back(' ');
  out.append(message.data(), message.size());
}

}  // namespace wsengine
