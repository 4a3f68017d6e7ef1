#include "forward/hosts_file.h"

#include <fstream>
#include <sstream>

namespace wsengine {

namespace {

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

HostsLookup lookupHostsFile(const std::string& path, const std::string& name) {
  HostsLookup lookup;
  std::ifstream file(path);
  if (!file) return lookup;
  lookup.readable = true;
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    std::istringstream fields(line);
    std::string address;
    if (!(fields >> address)) continue;
    std::string alias;
    while (fields >> alias) {
      if (sameName(alias, name)) {
        lookup.addresses.push_back(address);
        break;
      }
    }
  }
  return lookup;
}

}  // namespace wsengine
