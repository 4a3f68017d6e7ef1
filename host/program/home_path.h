// A leading `~` in a path of the settings file, as a shell would take it:
// `~` alone or `~/...` (`~\...` too on Windows) is the user's home folder.
#pragma once

#include <optional>
#include <string>

namespace wshost::program {

struct HomePath {
  std::string path;  // the path to use: `text` itself when it has no leading `~`
  bool expanded = false;
  std::string problem;  // not empty: the `~` cannot be taken, and why (path is then empty)
};

// `text` with a leading `~` replaced by `home` (HOME, on Windows USERPROFILE
// when HOME is not set; nullopt when neither is). `~user/...` is refused, as
// the host looks up no other user's folder.
HomePath expandHome(const std::string& text, const std::optional<std::string>& home);

// The home folder of the environment, as expandHome takes it.
std::optional<std::string> homeFromEnvironment();

}  // namespace wshost::program
