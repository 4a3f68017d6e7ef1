#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "records/log_file_io.h"

namespace wsengine {
namespace {

std::string errnoText(int code) { return std::generic_category().message(code); }

bool identityOf(int fd, std::uint64_t& device, std::uint64_t& inode) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool pathIs(const std::filesystem::path& path, std::uint64_t device, std::uint64_t inode) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_dev) == device &&
         static_cast<std::uint64_t>(st.st_ino) == inode;
}

// The process's file-size limit (RLIMIT_FSIZE) in bytes; none when there is
// none. A write that starts at or past it raises SIGXFSZ, which ends a process
// that has not ignored that signal, and the engine does not own its host's
// signal dispositions: so no write of the engine starts there. A limit lowered
// by another thread between this check and the write is not covered.
std::optional<std::uint64_t> fileSizeLimit() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// How many of `size` bytes a write at `offset` may take below `limit`: 0 when
// it would start at or past it; one that would cross it is cut at it, as the
// kernel would cut it.
std::size_t roomBelow(std::uint64_t limit, std::uint64_t offset, std::size_t size) noexcept {
  if (offset >= limit) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(size, limit - offset));
}

// The offset an append to `fd` writes at: the file's end. Where it cannot be
// told, 0, and write() itself has the last word.
std::uint64_t endOf(int fd) noexcept {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Every descriptor of the writer: never through a symbolic link, never
// inherited by a child.
constexpr int kOpenBaseFlags = O_NOFOLLOW | O_CLOEXEC;

void closeDescriptor(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Why a lock file found open on `fd` is not one the engine may lock and cut:
// empty when it is a regular file of this user's with one name.
std::string foreignLockFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errnoText(errno);
  if (!S_ISREG(st.st_mode)) return std::string(DirectoryLock::kFileName) + " is not a regular file";
  if (st.st_uid != geteuid()) {
    return std::string(DirectoryLock::kFileName) + " belongs to another user";
  }
  if (st.st_nlink != 1) return std::string(DirectoryLock::kFileName) + " has another name";
  return "";
}

}  // namespace

bool createDirectories(const std::filesystem::path& directory, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  if (::stat(directory.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    ec = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  if (errno != ENOENT) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  const std::filesystem::path parent = directory.parent_path();
  if (!parent.empty() && parent != directory && !createDirectories(parent, ec)) return false;
  if (::mkdir(directory.c_str(), static_cast<mode_t>(kDirectoryMode)) == 0) return true;
  // Made meanwhile by someone else: fine when it is a directory.
  const int code = errno;
  if (code == EEXIST && ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  ec.assign(code == EEXIST ? ENOTDIR : code, std::generic_category());
  return false;
}

bool AppendFile::create(const std::filesystem::path& path, unsigned mode, std::string& error) {
  close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | kOpenBaseFlags,
                        static_cast<mode_t>(mode));
  if (fd < 0) {
    error = errnoText(errno);
    return false;
  }
  file_.fd = fd;
  if (!identityOf(file_.fd, file_.device, file_.inode)) {
    error = errnoText(errno);
    closeDescriptor(file_.fd);
    return false;
  }
  return true;
}

bool AppendFile::openOwn(const std::filesystem::path& path, unsigned mode, std::string& error) {
  close();
  // Non-blocking, so that a FIFO planted at the name cannot hold the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | kOpenBaseFlags,
                        static_cast<mode_t>(mode));
  if (fd < 0) {
    error = errnoText(errno);
    return false;
  }
  file_.fd = fd;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = errnoText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
  } else if (st.st_uid != geteuid()) {
    error = "it belongs to another user";
  } else if (st.st_nlink != 1) {
    error = "it has another name";
  } else {
    (void)::fcntl(fd, F_SETFL, O_APPEND);
    file_.device = static_cast<std::uint64_t>(st.st_dev);
    file_.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
  }
  closeDescriptor(file_.fd);
  return false;
}

bool ReadOnlyFile::open(const std::filesystem::path& path, std::string& error) {
  close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | kOpenBaseFlags);
  if (fd < 0) {
    error = errnoText(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    ::close(fd);
    return false;
  }
  file_.fd = fd;
  return true;
}

long long ReadOnlyFile::read(char* data, std::size_t size, std::string& error) noexcept {
  for (;;) {
    const ssize_t n = ::read(file_.fd, data, size);
    if (n >= 0) return static_cast<long long>(n);
    if (errno == EINTR) continue;
    try {
      error = errnoText(errno);
    } catch (...) {
      // The -1 alone tells the caller the read failed.
    }
    return -1;
  }
}

bool ReadOnlyFile::seek(std::uint64_t offset) noexcept {
  return ::lseek(file_.fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void ReadOnlyFile::close() noexcept { closeDescriptor(file_.fd); }

std::uint64_t AppendFile::size() const noexcept { return file_.fd >= 0 ? endOf(file_.fd) : 0; }

std::size_t AppendFile::write(const char* data, std::size_t size, std::string& error) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const std::optional<std::uint64_t> limit = fileSizeLimit();
    const std::size_t room = limit ? roomBelow(*limit, endOf(file_.fd), size - done) : size - done;
    ssize_t n = -1;
    if (room > 0) {
      n = ::write(file_.fd, data + done, room);
    } else {
      errno = EFBIG;  // what write() gives at the limit where SIGXFSZ is ignored
    }
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    try {
      error = n < 0 ? errnoText(errno) : std::string("nothing written");
    } catch (...) {
      // The count alone tells the caller the write failed.
    }
    break;
  }
  return done;
}

bool AppendFile::sync() noexcept { return ::fsync(file_.fd) == 0; }

bool AppendFile::truncate(std::uint64_t size) noexcept {
  return ::ftruncate(file_.fd, static_cast<off_t>(size)) == 0;
}

bool AppendFile::stillAt(const std::filesystem::path& path) const noexcept {
  return pathIs(path, file_.device, file_.inode);
}

std::string AppendFile::nameIn(const std::filesystem::path& directory) const {
  if (file_.fd < 0) return "";
  DIR* const dir = ::opendir(directory.c_str());
  if (dir == nullptr) return "";
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
  // readdir is safe on a stream no other thread reads (glibc, POSIX.1-2024).
  while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
    const std::filesystem::path path = directory / entry->d_name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (static_cast<std::uint64_t>(info.st_dev) == file_.device &&
        static_cast<std::uint64_t>(info.st_ino) == file_.inode) {
      return entry->d_name;
    }
  }
  return "";
}

bool AppendFile::isOpen() const noexcept { return file_.fd >= 0; }

void AppendFile::close() noexcept { closeDescriptor(file_.fd); }

DirectoryLock::Result DirectoryLock::acquire(const std::filesystem::path& directory, unsigned mode,
                                             std::string& error) {
  release();
  path_ = directory / kFileName;
  // No O_TRUNC: what is found there is cut only once it proves to be ours.
  // O_NONBLOCK: a FIFO planted there does not hold the open up.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | kOpenBaseFlags,
                        static_cast<mode_t>(mode));
  if (fd < 0) {
    const int code = errno;
    error = code == ELOOP ? std::string(kFileName) + " is a symbolic link" : errnoText(code);
    return Result::Failed;
  }
  const std::string foreign = foreignLockFile(fd);
  if (!foreign.empty()) {
    ::close(fd);
    error = foreign;
    return Result::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return Result::HeldByOther;
    error = errnoText(code);
    return Result::Failed;
  }
  file_.fd = fd;
  if (!identityOf(file_.fd, file_.device, file_.inode)) {
    error = errnoText(errno);
    release();
    return Result::Failed;
  }
  // The holder's process id, for whoever finds the directory locked; left out
  // where the file-size limit has no room for it.
  const std::string pid = std::to_string(getpid()) + "\n";
  const std::optional<std::uint64_t> limit = fileSizeLimit();
  const bool room = !limit || roomBelow(*limit, 0, pid.size()) == pid.size();
  // Written over what is there and then cut to its length: a cut to 0 of a
  // file with data makes ext4 write it out first (auto_da_alloc), which held
  // each start up for milliseconds.
  if (room) {
    const ssize_t written = ::pwrite(file_.fd, pid.data(), pid.size(), 0);
    const off_t kept = written == static_cast<ssize_t>(pid.size()) ? written : 0;
    static_cast<void>(::ftruncate(file_.fd, kept));
  }
  return Result::Locked;
}

bool DirectoryLock::stillHeld() const noexcept {
  return file_.fd >= 0 && pathIs(path_, file_.device, file_.inode);
}

void DirectoryLock::release() noexcept {
  if (file_.fd >= 0) {
    ::flock(file_.fd, LOCK_UN);
    closeDescriptor(file_.fd);
  }
}

std::vector<std::string> regularFileNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  // readdir, not std::filesystem::directory_iterator: libstdc++ 12 makes each
  // entry inside a noexcept function, so an allocation failing there ends the
  // process; here it is a std::bad_alloc for the caller.
  DIR* const dir = ::opendir(directory.c_str());
  if (dir == nullptr) return names;
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
  // readdir is safe on a stream no other thread reads (glibc, POSIX.1-2024).
  while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
    const std::filesystem::path path = directory / entry->d_name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    names.emplace_back(entry->d_name);
  }
  return names;
}

}  // namespace wsengine
