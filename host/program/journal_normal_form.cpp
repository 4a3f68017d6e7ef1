#include "program/journal_normal_form.h"

#include <regex>

namespace wshost::program {

std::string normalJournalLine(const std::string& line) {
  static const std::regex seq(R"re("seq":-?[0-9]+,?)re");
  static const std::regex file(R"re(,"file":"(?:[^"\\]|\\.)*")re");
  static const std::regex number(R"re(,"line":-?[0-9]+)re");
  static const std::regex path(
      R"re("path":"(?:[^"\\]|\\.)*?(?:lib)?([^"\\/]+?)(?:\.so|\.dll)?")re");
  std::string out = std::regex_replace(line, seq, "");
  out = std::regex_replace(out, file, "");
  out = std::regex_replace(out, number, "");
  out = std::regex_replace(out, path, "\"path\":\"$1\"");
  return out;
}

}  // namespace wshost::program
