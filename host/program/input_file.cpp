#include "program/input_file.h"

#include "program/error_line.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wshost::program {
namespace {

// What openForReading returns for a directory it did not try to open.
constexpr int kIsDirectory = -2;

#if defined(_WIN32)
// Windows refuses to open a directory at all; it is told apart first, so the
// answer says what the file is rather than "permission denied".
int openForReading(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    return kIsDirectory;
  }
  return _open(path.c_str(), _O_RDONLY | _O_BINARY);
}
bool isRegular(int fd) {
  struct _stat64 info {};
  return _fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}
long long readSome(int fd, char* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(size));
}
void closeFile(int fd) { _close(fd); }
#else
// O_NONBLOCK: opening a FIFO for reading must not wait for a writer. A regular
// file reads the same with or without it.
int openForReading(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}
bool isRegular(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}
long long readSome(int fd, char* buffer, std::size_t size) {
  ssize_t got = 0;
  do {
    got = read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}
void closeFile(int fd) { close(fd); }
#endif

std::string tooLarge(std::size_t limit) {
  return "larger than " + std::to_string(limit) + " bytes";
}

// Reads until end of file, or fails once more than `limit` bytes arrive.
std::string readAll(int fd, std::string& content, std::size_t limit) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const long long got = readSome(fd, buffer, sizeof buffer);
    if (got < 0) return std::string("read error: ") + systemError(errno);
    if (got == 0) break;
    if (text.size() + static_cast<std::size_t>(got) > limit) return tooLarge(limit);
    text.append(buffer, static_cast<std::size_t>(got));
  }
  content = std::move(text);
  return {};
}

// The answer for a path that could not be opened.
std::string openProblem(int fd) {
  if (fd == kIsDirectory) return "not a regular file";
  return std::string("cannot open: ") + systemError(errno);
}

}  // namespace

std::string readInputFile(const std::string& path, std::string& content, std::size_t limit) {
  const int fd = openForReading(path);
  if (fd < 0) return openProblem(fd);
  std::string problem;
  if (!isRegular(fd)) {
    problem = "not a regular file";
  } else {
    problem = readAll(fd, content, limit);
  }
  closeFile(fd);
  return problem;
}

std::string readStandardInput(std::string& content, std::size_t limit) {
#if defined(_WIN32)
  _setmode(0, _O_BINARY);
#endif
  return readAll(0, content, limit);
}

std::string checkRegularFile(const std::string& path) {
  const int fd = openForReading(path);
  if (fd < 0) return openProblem(fd);
  const bool regular = isRegular(fd);
  closeFile(fd);
  return regular ? std::string() : std::string("not a regular file");
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace wshost::program
