/*
 * Turns the text of a settings file into values laid over the defaults, plus notices about them.
 * readSettings throws at the first line it cannot take; once the whole text has passed,
 * checkSettings looks at the values together and adds its warnings. The line on which an id was
 * last set is kept beside its value and handed to that check. The other two entry points wrap
 * readSettings, one dropping the notices, one reading the file first.
 */
#include "program/settings_file.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "program/bad_input.h"
#include "program/home_path.h"
#include "program/input_file.h"
#include "program/settings_check.h"
#include "program/text_lines.h"

namespace wshost::program {
namespace {

// Why `text` is no value of the integer `key`.
std::string notAnInteger(const SettingKey& key, const std::string& text) {
  const std::string quoted = "value '" + text + "' of " + key.name;
  const auto hash = text.find('#');
  // Catches a value such as '8080 # main': the hash is at 5 and the text before it trims to 8080,
  // which parses, so the message can show the corrected line. With 'abc # x' nothing parses and
  // the general messages below apply.
  if (hash != std::string::npos && hash > 0 && parseInt32(trim(text.substr(0, hash)))) {
    return quoted + " ends in a comment ('" + text.substr(hash) +
           "'): '#' starts a comment only at the start of a line; write '" + key.name + " = " +
           trim(text.substr(0, hash)) + "' and the comment on a line of its own";
  }
  if (key.id == kMlLoggingId) return quoted + " is not a number: use 1 (on) or 0 (off)";
  if (key.id == kPortId) {
    return quoted + " is not a signed 32-bit integer (a port is a number from 1 to 65535)";
  }
  return quoted + " is not a signed 32-bit integer";
}

}  // namespace

SettingsRead readSettings(const std::string& content, const std::string& file) {
  SettingsRead read;
  read.values = defaultSettings();
  SettingLines lines;
  std::map<std::int32_t, SettingsNotice> notes;  // of the line that set the id last
  const std::vector<std::string> split = splitLines(content);
  for (std::size_t i = 0; i < split.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    const std::string line = trim(split[i]);
    if (line.empty() || line[0] == '#') continue;
    const std::string nul = nulByteProblem(line);
    if (!nul.empty()) throw badInputAt(file, number, nul);
    // The first '=' splits the line, so a value may hold more of them: 'a = b=c' gives the key 'a'
    // and the text 'b=c'.
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
      throw badInputAt(file, number, "expected 'key = value', got '" + line + "'");
    }
    const std::string key = trim(line.substr(0, equals));
    const std::string text = trim(line.substr(equals + 1));
    const auto setting = findSettingKey(key);
    if (!setting) {
      throw badInputAt(file, number,
                       "unknown key '" + key + "' (known: " + knownSettingKeys() + ")");
    }
    auto value = settingValue(*setting, text);
    if (!value) throw badInputAt(file, number, notAnInteger(*setting, text));
    if (setting->id == kDirectoryId) {
      const HomePath home = expandHome(text, homeFromEnvironment());
      if (!home.problem.empty()) {
        throw badInputAt(file, number, "directory '" + text + "': " + home.problem);
      }
      // When the directory is set twice the later line wins, so the note of the earlier one must
      // go even if the later value has no '~'.
      notes.erase(kDirectoryId);
      if (home.expanded) {
        value = store::AttributeValue(home.path);
        std::string note = file + ":" + std::to_string(number);
        note += ": directory '" + text + "' is taken as '" + home.path;
        note += "' ('~' is the home folder)";
        notes[kDirectoryId] = {SettingsNotice::Kind::Note, kDirectoryId, number, std::move(note)};
      }
    }
    // A repeated key overwrites both entries, which keeps the value and its line number in step.
    read.values[setting->id] = *value;
    lines[setting->id] = number;
  }
  for (auto& [id, note] : notes) read.notices.push_back(std::move(note));
  for (SettingsNotice& warning : checkSettings(read.values, lines, file)) {
    read.notices.push_back(std::move(warning));
  }
  // In file order; the notices about the settings together last.
  std::stable_sort(read.notices.begin(), read.notices.end(),
                   [](const SettingsNotice& a, const SettingsNotice& b) {
                     return (a.line == 0 ? INT32_MAX : a.line) < (b.line == 0 ? INT32_MAX : b.line);
                   });
  return read;
}

SettingValues parseSettings(const std::string& content, const std::string& file) {
  return readSettings(content, file).values;
}

// A read failure belongs to no line, hence the 0. Text that was read stays in `content` even if
// parsing then throws.
SettingsRead loadSettingsFile(const std::string& file, std::string& content) {
  const std::string problem = readInputFile(file, content);
  if (!problem.empty()) throw badInputAt(file, 0, "cannot read the settings file: " + problem);
  return readSettings(content, file);
}

}  // namespace wshost::program
