#include "support/log_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "records/log_file_name.h"
#include "support/gzip_file_reader.h"

namespace wstest {

std::vector<std::string> logFiles(const std::string& directory) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (wsengine::parseLogFileName(name) ||
        wsengine::parseLogFileNameWith(name, wsengine::kCompressedSuffix)) {
      files.push_back(entry.path().generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> logLines(const std::string& directory) {
  std::vector<std::string> lines;
  for (const std::string& file : logFiles(directory)) {
    const bool compressed = file.size() > wsengine::kCompressedSuffix.size() &&
                            file.compare(file.size() - wsengine::kCompressedSuffix.size(),
                                         std::string::npos, wsengine::kCompressedSuffix) == 0;
    std::istringstream unpacked(compressed ? readGzipFile(file) : std::string());
    std::ifstream plain;
    if (!compressed) plain.open(file, std::ios::binary);
    std::istream& in = compressed ? static_cast<std::istream&>(unpacked) : plain;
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
