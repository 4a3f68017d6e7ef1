/*
 * Replaces a leading `~` by a home folder the caller passes in, normally the one
 * homeFromEnvironment found. expandHome reads no environment itself, and reports a `~` it cannot
 * take through `problem`.
 */
#include "program/home_path.h"

#include <cstdlib>

namespace wshost::program {
namespace {

bool separator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// A variable set to an empty text counts as not set, so an empty HOME does not turn "~/x" into
// "/x".
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

HomePath expandHome(const std::string& text, const std::optional<std::string>& home) {
  HomePath result;
  if (text.empty() || text[0] != '~') {
    result.path = text;
    return result;
  }
  if (text.size() > 1 && !separator(text[1])) {
    // Without a separator `end` is npos and substr quotes the whole text.
    const auto end = text.find_first_of("/\\");
    result.problem = "'" + text.substr(0, end) +
                     "' names another user's home folder, which the host does not look up; "
                     "write the whole path";
    return result;
  }
  if (!home) {
    result.problem = "'~' stands for the home folder, but HOME is not set; write the whole path";
    return result;
  }
  std::string base = *home;
  // "~/" on a home of "/" is "/", not "//".
  while (base.size() > 1 && separator(base.back())) base.pop_back();
  const std::string rest = text.substr(1);
  // Only a home of "/" still ends in a separator here: "/" with "/x" gives "/x", while "/home/u/"
  // was cut to "/home/u" and gives "/home/u/x".
  result.path = (!rest.empty() && !base.empty() && separator(base.back())) ? base + rest.substr(1)
                                                                           : base + rest;
  result.expanded = true;
  return result;
}

std::optional<std::string> homeFromEnvironment() {
  if (auto home = variable("HOME")) return home;
#if defined(_WIN32)
  return variable("USERPROFILE");
#else
  return std::nullopt;
#endif
}

}  // namespace wshost::program
