// The host's input files (settings file, script, module library) and its
// journal file, opened so that no kind of file can stall or flood the host:
// only regular files are read, opening never blocks (a FIFO or device is
// refused, not waited for), and what is read is capped.
#pragma once

#include <cstddef>
#include <string>

namespace wshost::program {

// The most a settings file or a script may hold.
inline constexpr std::size_t kMaxInputBytes = std::size_t{1} << 20;

// Reads the whole regular file at `path` into `content`. Returns an empty
// text on success, otherwise why it was not read ("cannot open: REASON", "not
// a regular file", "larger than 1048576 bytes", "read error: REASON");
// `content` is then left unchanged.
std::string readInputFile(const std::string& path, std::string& content,
                          std::size_t limit = kMaxInputBytes);

// Reads standard input up to `limit` bytes, with the same answers.
std::string readStandardInput(std::string& content, std::size_t limit = kMaxInputBytes);

// Empty when `path` names a regular file that can be opened for reading,
// otherwise why not, in the words of readInputFile.
std::string checkRegularFile(const std::string& path);

// Whether `a` and `b` name the same existing file (through links or
// different spellings alike).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace wshost::program
