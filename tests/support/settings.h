// The four settings as a test writes them into the store.
#pragma once

#include <cstdint>
#include <string>

namespace wstest {

struct Settings {
  std::int32_t mlLogging = 0;  // stored as an integer, as the host does
  std::string hostname;
  std::int32_t port = 0;
  std::string directory;
};

// Puts the settings into the store without notifying anyone.
void presetSettings(const Settings& s);

}  // namespace wstest
