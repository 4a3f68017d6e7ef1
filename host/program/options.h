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
  std::optional<std::string> listen;  // the engine's listen addresses, as given
  std::optional<std::string>
      forward;  // the engine's forwarding transport: "udp", "tcp", "relp" or "tls"
  int traceLevel = 2;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// The highest trace level the module writes: 1 for the lifecycle hooks, 2 for
// everything else.
inline constexpr int kHighestTraceLevel = 2;

// Accepts "--name value" and "--name=value"; "--" ends the options. Throws
// BadInput for an unknown option, a missing or unexpected value, an empty
// path, a level other than 0, 1 or 2, and any argument that is not an option.
Options parseOptions(const std::vector<std::string>& arguments);

const char* usageText();

}  // namespace wshost::program
