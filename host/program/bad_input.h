// The host's one error for bad input (usage, files, scripts): reported as one
// line on standard error, exit status 2, before anything is started.
#pragma once

#include <stdexcept>
#include <string>

namespace wshost::program {

class BadInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "FILE:LINE: message", or "FILE: message" when line is 0.
BadInput badInputAt(const std::string& file, int line, const std::string& message);

}  // namespace wshost::program
