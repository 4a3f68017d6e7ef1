#include "engine_records/log_directory.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "records/log_file_set.h"
#include "records/record_line.h"

namespace wstest {

std::vector<std::string> fileNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file()) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary);
  out << content;
}

namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> readLines(const std::filesystem::path& file) {
  return splitLines(readFile(file));
}

std::vector<std::string> logLines(const std::filesystem::path& directory) {
  std::vector<std::string> lines;
  for (const wsengine::LogFile& file : wsengine::listLogFiles(directory)) {
    std::vector<std::string> more =
        file.compressed ? splitLines(readGzipFile(file.path)) : readLines(file.path);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

std::vector<std::string> logMessages(const std::filesystem::path& directory) {
  std::vector<std::string> messages;
  for (const std::string& line : logLines(directory)) {
    const auto parsed = wsengine::parseRecordLine(line);
    messages.push_back(parsed ? parsed->message : "<unparsable: " + line + ">");
  }
  return messages;
}

}  // namespace wstest
