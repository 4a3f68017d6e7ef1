// TCP syslog framing by octet counting: "LEN SP MSG", LEN the decimal number
// of MSG's bytes.
#pragma once

#include <string>
#include <string_view>

namespace wsengine {

// Appends the frame of `message` to `out`.
void appendOctetCountedFrame(std::string& out, std::string_view message);

}  // namespace wsengine
