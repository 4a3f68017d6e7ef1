// What the host says about a settings file that it still uses: a warning
// (standard error) for a value the store keeps but the engine cannot use, a
// note (transcript) for what it made of a value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wshost::program {

struct SettingsNotice {
  enum class Kind { Warning, Note };
  Kind kind = Kind::Warning;
  // The attribute id the notice is about; kAllSettings for the settings together.
  std::int32_t id = 0;
  int line = 0;      // 0 for the settings together
  std::string text;  // "FILE:LINE: ..." or, for the settings together, "FILE: ..."
};

inline constexpr std::int32_t kAllSettings = 0;

using SettingsNotices = std::vector<SettingsNotice>;

class Transcript;

// Each warning on standard error ("wirescribe-host: warning: ..."), each note
// through `transcript` (none when it is null, under --quiet).
void reportSettingsNotices(const SettingsNotices& notices, Transcript* transcript);

}  // namespace wshost::program
