// The option parser on any argument vector (the bytes split at NUL): it gives
// options within their bounds or throws BadInput.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "program/bad_input.h"
#include "program/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wshost::program;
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
  try {
    const Options o = parseOptions(arguments);
    if (o.traceLevel < 0 || o.traceLevel > kHighestTraceLevel) std::abort();
    for (const auto* path : {&o.settingsFile, &o.scriptFile, &o.journalFile}) {
      if (path->has_value() && (*path)->empty()) std::abort();
    }
  } catch (const BadInput&) {
  }
  return 0;
}
