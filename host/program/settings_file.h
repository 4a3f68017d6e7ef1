// The settings file: one "key = value" a line, blank lines and '#' lines
// ignored, white space around key and value trimmed. Keys a file leaves out
// keep their default values.
#pragma once

#include <string>

#include "program/setting_keys.h"

namespace wshost::program {

// The settings that `content` gives. Throws BadInput naming `file` and the
// line for a line without '=', an unknown key, a bad integer or a NUL byte.
SettingValues parseSettings(const std::string& content, const std::string& file);

// Reads and parses the file, leaving what it read in `content`; throws
// BadInput also when it cannot be read, is not a regular file or is larger
// than kMaxInputBytes.
SettingValues loadSettingsFile(const std::string& file, std::string& content);

}  // namespace wshost::program
