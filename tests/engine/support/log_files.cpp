#include "support/log_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "records/log_file_name.h"

namespace wstest {

std::vector<std::string> logFiles(const std::string& directory) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (wsengine::parseLogFileName(name)) files.push_back(entry.path().generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> logLines(const std::string& directory) {
  std::vector<std::string> lines;
  for (const std::string& file : logFiles(directory)) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  return lines;
}

std::string messageOf(const std::string& line) {
  const auto first = line.find(' ');
  if (first == std::string::npos) return "";
  const auto second = line.find(' ', first + 1);
  if (second == std::string::npos) return "";
  return line.substr(second + 1);
}

}  // namespace wstest
