/*
 * Escapes control characters in a message and writes it to standard error as one flushed line.
 */
#include "program/error_line.h"

#include <cstdio>
#include <system_error>

namespace wshost::program {

std::string printable(const std::string& text) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and pass the < 0x20 test;
    // as unsigned it is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      // High digit first: 0x1b gives kHex[1] and kHex[11], so "\x1b".
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

std::string systemError(int code) { return std::generic_category().message(code); }

namespace {

void writeErrorLine(const std::string& line) {
  // Nothing is left to tell when standard error itself fails.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace

void reportError(const std::string& message) {
  // The line break is added after escaping, or it would come out as "\n" in text.
  writeErrorLine("wirescribe-host: " + printable(message) + "\n");
}

void reportWarning(const std::string& message) {
  writeErrorLine("wirescribe-host: warning: " + printable(message) + "\n");
}

}  // namespace wshost::program
