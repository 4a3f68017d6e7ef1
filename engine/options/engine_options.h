// The engine's options: the argument vector the module hands to
// WirescribeCore_SetParameters, parsed into what the engine's parts use.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wsengine {

struct EngineOptions {
  bool managementRecords = false;          // -ml
  std::optional<std::string> forwardHost;  // -fwdhost H
  std::optional<std::string>
      forwardPort;  // -fwdport P, the text as given (the forward policy judges it)
  std::optional<std::string> directory;  // -dir D
  bool keep = false;                     // -keep
  std::optional<int> maxFiles;           // -files N
};

struct ParsedOptions {
  EngineOptions options;
  // One line per problem found, for the report path; the options concerned are ignored.
  std::vector<std::string> problems;
};

// Parses `args` (options only, no program name). Never throws for any input
// other than an allocation failure; what is wrong is in `problems`, one entry each:
// - an unknown option or a stray value: reported and skipped;
// - an option that takes a value but is the last entry: reported, ignored;
// - -dir with an empty directory: reported, ignored;
// - -files with anything but a decimal number from 1 to 2147483647: reported,
//   ignored (the writer's default applies);
// - an option given more than once: reported; the last one counts.
// -fwdhost and -fwdport take the next entry as their value whatever it is.
ParsedOptions parseEngineOptions(const std::vector<std::string>& args);

}  // namespace wsengine
