// Test support: readers of what the record writer left in a directory.
#pragma once

#include "support/gzip_file_reader.h"

#include <filesystem>
#include <string>
#include <vector>

namespace wstest {

// The names of the regular files directly in `directory`, sorted as text.
std::vector<std::string> fileNames(const std::filesystem::path& directory);

// The lines of `file`, without their LF; a last line without LF is kept as it is.
std::vector<std::string> readLines(const std::filesystem::path& file);

// The lines of the engine's log files in `directory`, oldest file first, a
// compressed file's decompressed.
std::vector<std::string> logLines(const std::filesystem::path& directory);

// The messages of the lines of `directory`'s log files (the escape undone);
// a line that does not parse gives "<unparsable: LINE>".
std::vector<std::string> logMessages(const std::filesystem::path& directory);

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& content);

}  // namespace wstest
