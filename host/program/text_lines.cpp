/*
 * Splits text into lines and trims or checks a single line, working on copies and leaving the
 * input unchanged.
 */
#include "program/text_lines.h"

namespace wshost::program {

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  // rfind from position 0 can match only at the start, so a mark further on stays in its line.
  std::size_t start = text.rfind(kByteOrderMark, 0) == 0 ? kByteOrderMark.size() : 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // Steps over the break. A final break adds no empty line: 'a\n' gives one line, 'a\n\nb'
    // three.
    start = end + 1;
  }
  return lines;
}

std::string nulByteProblem(const std::string& line) {
  const auto at = line.find('\0');
  if (at == std::string::npos) return {};
  return "a NUL byte at column " + std::to_string(at + 1) + " (NUL cannot be part of a value)";
}

}  // namespace wshost::program
