// Reads what the engine wrote: the lines of its log files in a directory.
#pragma once

#include <string>
#include <vector>

namespace wstest {

// The engine's log files in `directory` (wirescribe-*.log and their
// compressed copies, *.log.gz), oldest first.
std::vector<std::string> logFiles(const std::string& directory);
// Every line of those files (a compressed one unpacked), oldest file first,
// without the line ends.
std::vector<std::string> logLines(const std::string& directory);
// What follows the time and the sender of a record line: the stored message.
std::string messageOf(const std::string& line);

}  // namespace wstest
