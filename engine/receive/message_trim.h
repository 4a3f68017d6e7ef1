// The one terminator a sender may leave at the end of a message.
#pragma once

#include <string_view>

namespace wsengine {

// `message` without one trailing LF, CR LF or NUL.
inline std::string_view trimTerminator(std::string_view message) {
  if (!message.empty() && message.back() == '\0') {
    message.remove_suffix(1);
  } else if (!message.empty() && message.back() == '\n') {
    message.remove_suffix(1);
    if (!message.empty() && message.back() == '\r') message.remove_suffix(1);
  }
  return message;
}

}  // namespace wsengine
