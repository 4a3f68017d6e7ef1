// The two kinds of open file the writer holds in its directory: the log file
// it appends to and the directory lock, and the making of the directory. POSIX
// file descriptors on Linux, Win32 handles on Windows, one file per platform
// behind this header, chosen by the build. Neither kind of file is
// ever opened through a link, and every descriptor is closed on exec. Each
// object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "native_file.h"

namespace wsengine {

// The POSIX modes the writer creates with; the umask may narrow them, never
// widen them. Windows files have no such modes.
inline constexpr unsigned kDirectoryMode = 0750;
inline constexpr unsigned kDefaultFileMode = 0640;

// Creates `directory` and its missing parents, each with kDirectoryMode. True
// when it is a directory afterwards (made now or before); false with `ec` set
// otherwise.
bool createDirectories(const std::filesystem::path& directory, std::error_code& ec);

// The names of the regular files in `directory` (as UTF-8), in no order; none
// when it cannot be read. Links are followed to tell what they name. Throws
// std::bad_alloc only.
std::vector<std::string> regularFileNames(const std::filesystem::path& directory);

// A log file open for appending.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { close(); }

  // Creates `path` with `mode` (POSIX). `path` must not exist yet: an existing
  // file, a link or a FIFO there is never opened, so never followed or
  // truncated. False with `error` set when it cannot.
  bool create(const std::filesystem::path& path, unsigned mode, std::string& error);

  // Opens `path` for appending, creating it with `mode` (POSIX) when missing.
  // A file already there is taken only when it is a regular file of this
  // user's with one name: a link, a FIFO, a directory or a file of someone
  // else is never opened through, written or truncated. False with `error`
  // set when it cannot.
  bool openOwn(const std::filesystem::path& path, unsigned mode, std::string& error);

  // The file's size in bytes; 0 when it cannot be told.
  std::uint64_t size() const noexcept;

  // Appends `size` bytes; returns how many reached the file. Fewer than `size`
  // means a write failed, and `error` says why. Never writes past the
  // process's file-size limit, so never raises SIGXFSZ: at the limit it fails
  // with EFBIG ("File too large").
  std::size_t write(const char* data, std::size_t size, std::string& error) noexcept;

  // Has what was written reach the disk (fsync, FlushFileBuffers). False
  // when it cannot.
  bool sync() noexcept;

  // Cuts the file back to `size` bytes. False when it cannot.
  bool truncate(std::uint64_t size) noexcept;

  // False once `path` no longer names this open file (the file or its
  // directory was removed or replaced), so what was written went nowhere a
  // reader can see; on Windows also once it is marked for deletion. Where
  // that cannot be told (the path unreadable for another reason), true.
  bool stillAt(const std::filesystem::path& path) const noexcept;

  // The name (as UTF-8) under which this open file is found directly in
  // `directory` now, links not followed; "" when no name there is this file
  // (it was removed, or moved out of the directory). For a file that is no
  // longer stillAt() its path: a rename within the directory.
  std::string nameIn(const std::filesystem::path& directory) const;

  bool isOpen() const noexcept;
  void close() noexcept;

 private:
  NativeFile file_;
};

// A log file of the engine's open for reading (the compressor reads closed
// files through it). Opened only when the name is a regular file itself:
// never through a link, and never a FIFO or a directory.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() { close(); }

  // False with `error` set when `path` cannot be opened so.
  bool open(const std::filesystem::path& path, std::string& error);
  // Reads up to `size` bytes: how many came, 0 at the end of the file, -1 on
  // an error (`error` says why).
  long long read(char* data, std::size_t size, std::string& error) noexcept;
  // Makes the next read() begin at `offset` bytes from the file's start.
  // False when it cannot.
  bool seek(std::uint64_t offset) noexcept;
  void close() noexcept;

 private:
  NativeFile file_;
};

// An exclusive lock on a directory, held through a lock file of the engine's
// own in it, so that no two engines write to one directory.
class DirectoryLock {
 public:
  enum class Result { Locked, HeldByOther, Failed };

  // The name of the lock file in a locked directory.
  static constexpr const char* kFileName = "wirescribe.lock";

  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock() { release(); }

  // Takes the lock of `directory` without waiting, creating its lock file with
  // `mode` (POSIX) when it is missing, and writes this process's id into it.
  // HeldByOther when another holder (in this or another process) has it;
  // Failed with `error` set when the lock file cannot be opened or locked, or
  // is not a file the engine may have made: a link of any kind (followed
  // never), not a regular file, or, on POSIX, one of another user or with a
  // second name. Such a file is left as it is.
  Result acquire(const std::filesystem::path& directory, unsigned mode, std::string& error);

  // False when not held, or when its lock file was removed or replaced, so
  // the lock no longer guards the directory.
  bool stillHeld() const noexcept;

  void release() noexcept;

 private:
  std::filesystem::path path_;
  NativeFile file_;
};

}  // namespace wsengine
