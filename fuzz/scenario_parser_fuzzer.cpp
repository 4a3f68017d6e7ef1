// The scenario parser on any bytes: it accepts a script or throws BadInput,
// and what it accepts is well formed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "program/bad_input.h"
#include "program/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wshost::program;
  const std::string content(reinterpret_cast<const char*>(data), size);
  try {
    int previousLine = 0;
    for (const Command& c : parseScenario(content, "fuzz.scenario")) {
      // Lines rise, and a command is never empty, a comment or cut by a NUL.
      if (c.line <= previousLine || c.text.empty() || c.text[0] == '#' ||
          c.text.find('\0') != std::string::npos) {
        std::abort();
      }
      previousLine = c.line;
    }
  } catch (const BadInput&) {
  }
  return 0;
}
