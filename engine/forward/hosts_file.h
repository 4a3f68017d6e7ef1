// Name lookup in a hosts-format file: "ADDRESS NAME [ALIAS...]" per line,
// '#' starts a comment. Lets tests (and users) point the forwarder's resolver
// at names they control.
#pragma once

#include <string>
#include <vector>

namespace wsengine {

struct HostsLookup {
  bool readable = false;               // false: the file could not be opened
  std::vector<std::string> addresses;  // of every line naming the host, in file order
};

// Reads `path` afresh and collects the addresses of `name` (matched without
// regard to ASCII case against every name and alias). Never throws except
// std::bad_alloc.
HostsLookup lookupHostsFile(const std::string& path, const std::string& name);

}  // namespace wsengine
