// The host program's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wshost::program {

struct Options {
  std::string modulePath;  // empty: the module built beside the host
  std::optional<std::string> settingsFile;
  std::optional<std::string> scriptFile;  // "-" reads standard input
  std::optional<std::string> journalFile;
  std::optional<std::string> listen;   // the engine's listen addresses, as given
  std::optional<std::string> forward;  // the engine's forwarding transport: "udp" or "tcp"
  int traceLevel = 2;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Throws BadInput for an unknown option, a missing value or a bad level.
Options parseOptions(const std::vector<std::string>& arguments);

const char* usageText();

}  // namespace wshost::program
