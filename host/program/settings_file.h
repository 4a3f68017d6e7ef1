// The settings file: UTF-8 text, one `key = value` a line; blank lines and
// lines starting with '#' are ignored; key and value trimmed. Keys a file leaves out
// keep their default values.
#pragma once

#include <string>

#include "program/setting_keys.h"
#include "program/settings_notice.h"

namespace wshost::program {

struct SettingsRead {
  SettingValues values;
  // Values kept although the engine cannot use them, and what was made of a
  // value (a leading '~' of the directory), in file order.
  SettingsNotices notices;
};

// The settings that `content` gives. Throws BadInput naming `file` and the
// line for what is not a value at all: a line without '=', an unknown key,
// an integer key whose text is not a signed 32-bit integer (the message says
// why: a trailing '# comment', ml_logging's 1 or 0, a port's range), a
// directory whose leading '~' cannot be expanded, or a NUL byte. A directory
// of `~` or `~/...` is taken from the home folder (home_path.h), with a note.
SettingsRead readSettings(const std::string& content, const std::string& file);

// readSettings without its notices.
SettingValues parseSettings(const std::string& content, const std::string& file);

// Reads and parses the file, leaving what it read in `content`; throws
// BadInput also when it cannot be read, is not a regular file or is larger
// than kMaxInputBytes.
SettingsRead loadSettingsFile(const std::string& file, std::string& content);

}  // namespace wshost::program
