// The checks of settings values that the store can hold but the engine
// cannot use as meant. Such a value is kept, so that scenarios can still
// drive the module's edge cases with it, and warned about with its file,
// line and what to write instead.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "program/setting_keys.h"
#include "program/settings_notice.h"

namespace wshost::program {

// The line of the file that set each attribute id last; an id that is not in
// the map kept its default.
using SettingLines = std::map<std::int32_t, int>;

// Warns about, each with its line:
// - ml_logging other than 0 or 1;
// - a port outside 1..65535, except 0 with an empty hostname (which passes
//   neither to the engine: no forwarding, as meant);
// - a hostname that holds a port (`host:port`, `[v6]:port`) or a scheme;
// - a hostname or directory that holds what reads as a trailing `# comment`;
// and, for the settings together (kAllSettings), records kept nowhere: no
// directory and nothing forwarded. Defaults are never warned about.
SettingsNotices checkSettings(const SettingValues& values, const SettingLines& lines,
                              const std::string& file);

// Whether the engine, given these settings, neither writes nor forwards.
bool keepsRecordsNowhere(const SettingValues& values);

}  // namespace wshost::program
