// Splits a TCP syslog byte stream into messages: octet-counted frames
// ("LEN SP MSG") as the forwarder sends them. Used by the tests' receivers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wstest {

class OctetFrameParser {
 public:
  // Adds bytes of the stream; returns the messages completed by them, in order.
  std::vector<std::string> feed(std::string_view bytes);
  // True once the stream held something that is not an octet-counted frame.
  bool broken() const { return broken_; }
  // True when a frame has begun but is not complete.
  bool partial() const { return !pending_.empty(); }

 private:
  std::string pending_;
  bool broken_ = false;
};

}  // namespace wstest
