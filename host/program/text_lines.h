// Line handling shared by the settings file and the scenario parser.
#pragma once

#include <string>
#include <vector>

namespace wshost::program {

std::string trim(const std::string& text);

// The lines of `text`, without their line breaks ("\n" or "\r\n").
std::vector<std::string> splitLines(const std::string& text);

// The whole file, or false when it cannot be read.
bool readFile(const std::string& path, std::string& content);

}  // namespace wshost::program
