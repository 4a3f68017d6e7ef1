// The engine's option parser on any argument vector (the bytes split at
// NUL). It never throws and never crashes; every option it sets was given
// with the value it holds, and an empty vector gives the defaults and no
// problem.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "options/engine_options.h"

namespace {

[[noreturn]] void fail(const char* what) {
  (void)std::fprintf(stderr, "engine_options_fuzzer: %s\n", what);
  std::abort();
}

std::vector<std::string> argumentsOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (size > 0) arguments.push_back(current);
  return arguments;
}

bool given(const std::vector<std::string>& arguments, const std::string& name) {
  for (const std::string& argument : arguments) {
    if (argument == name) return true;
  }
  return false;
}

// `name` is followed somewhere by `value`.
bool givenWith(const std::vector<std::string>& arguments, const std::string& name,
               const std::string& value) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == name && arguments[i + 1] == value) return true;
  }
  return false;
}

void checkValue(const std::vector<std::string>& arguments, const char* name,
                const std::optional<std::string>& value) {
  if (value && !givenWith(arguments, name, *value)) fail("a value that was not given");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = argumentsOf(data, size);
  const wsengine::ParsedOptions parsed = wsengine::parseEngineOptions(arguments);
  const wsengine::EngineOptions& o = parsed.options;
  if (o.managementRecords && !given(arguments, "-ml")) fail("-ml set without -ml");
  if (o.keep && !given(arguments, "-keep")) fail("-keep set without -keep");
  checkValue(arguments, "-fwdhost", o.forwardHost);
  checkValue(arguments, "-fwdport", o.forwardPort);
  checkValue(arguments, "-dir", o.directory);
  if (o.directory && o.directory->empty()) fail("an empty directory taken");
  if (o.maxFiles) {
    if (*o.maxFiles < 1) fail("-files below 1 taken");
    bool found = false;
    for (std::size_t i = 0; i + 1 < arguments.size() && !found; ++i) {
      const std::string& value = arguments[i + 1];
      // The count as written, leading zeros aside.
      const std::size_t digits = std::min(value.find_first_not_of('0'), value.size());
      found = arguments[i] == "-files" && value.substr(digits) == std::to_string(*o.maxFiles);
    }
    if (!found) fail("a -files count that was not given");
  }
  for (const std::string& problem : parsed.problems) {
    if (problem.empty()) fail("an empty problem text");
  }
  if (arguments.empty() && !parsed.problems.empty()) fail("problems in an empty vector");
  return 0;
}
