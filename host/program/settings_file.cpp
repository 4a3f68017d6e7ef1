#include "program/settings_file.h"

#include "program/bad_input.h"
#include "program/input_file.h"
#include "program/text_lines.h"

namespace wshost::program {

SettingValues parseSettings(const std::string& content, const std::string& file) {
  SettingValues values = defaultSettings();
  const std::vector<std::string> lines = splitLines(content);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    const std::string line = trim(lines[i]);
    if (line.empty() || line[0] == '#') continue;
    const std::string nul = nulByteProblem(line);
    if (!nul.empty()) throw badInputAt(file, number, nul);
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
    const auto value = settingValue(*setting, text);
    if (!value) {
      throw badInputAt(
          file, number,
          "value '" + text + "' of " + setting->name + " is not a signed 32-bit integer");
    }
    values[setting->id] = *value;
  }
  return values;
}

SettingValues loadSettingsFile(const std::string& file, std::string& content) {
  const std::string problem = readInputFile(file, content);
  if (!problem.empty()) throw badInputAt(file, 0, "cannot read the settings file: " + problem);
  return parseSettings(content, file);
}

}  // namespace wshost::program
