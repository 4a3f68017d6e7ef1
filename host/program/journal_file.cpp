#include "program/journal_file.h"

#include <cerrno>

#include "program/bad_input.h"
#include "program/error_line.h"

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

// Opens without truncating, so that a file refused here is left as it was.
std::FILE* openJournal(const std::string& path) {
#if defined(_WIN32)
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    throw badInputAt(path, 0, std::string("cannot create the journal file: ") + systemError(errno));
  }
  struct _stat64 info {};
  if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    throw badInputAt(path, 0, "the journal file must be a regular file");
  }
  _chsize(fd, 0);
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
#else
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    throw badInputAt(path, 0, std::string("cannot create the journal file: ") + systemError(errno));
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    throw badInputAt(path, 0, "the journal file must be a regular file");
  }
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    throw badInputAt(path, 0,
                     std::string("cannot truncate the journal file: ") + systemError(errno));
  }
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
#endif
  if (file == nullptr) throw badInputAt(path, 0, "cannot create the journal file");
  return file;
}

}  // namespace

JournalFile::JournalFile(const std::string& path) : path_(path), file_(openJournal(path)) {}

// Every line was flushed as it was written, so closing has nothing left to lose.
JournalFile::~JournalFile() { (void)std::fclose(file_); }

void JournalFile::write(const Event& event) {
  if (failed_) return;
  const std::string line = toJson(event) + "\n";
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0) {
    return;
  }
  const int error = errno;
  if (!failed_.exchange(true)) {
    reportError(path_ + ": cannot write the journal file: " +
                (error != 0 ? systemError(error) : "write failed") +
                " (the run goes on and fails with exit status 2)");
  }
}

}  // namespace wshost::program
