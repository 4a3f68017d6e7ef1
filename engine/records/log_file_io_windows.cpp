#include <windows.h>

#include <string>
#include <system_error>

#include "records/log_file_io.h"

namespace wsengine {
namespace {

std::string lastErrorText() {
  const DWORD code = GetLastError();
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "Windows error " + std::to_string(code) : message;
}

OVERLAPPED lockRegion() {
  OVERLAPPED region = {};
  region.OffsetHigh = 1;  // at 4 GiB
  return region;
}

void closeHandle(void*& handle) {
  if (handle != nullptr) {
    CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
  }
}

// Why a lock file found open on `h` is not one the engine may lock and cut:
// empty when it is a plain file with one name.
std::string foreignLockFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(h, &info) == FALSE) return lastErrorText();
  const std::string name = DirectoryLock::kFileName;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return name + " is a link";
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return name + " is a directory";
  if (info.nNumberOfLinks > 1) return name + " has another name";
  return "";
}

}  // namespace

bool createDirectories(const std::filesystem::path& directory, std::error_code& ec) {
  std::filesystem::create_directories(directory, ec);
  if (ec) return false;
  if (std::filesystem::is_directory(directory, ec)) return true;
  if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  return false;
}

bool AppendFile::create(const std::filesystem::path& path, unsigned /*mode*/, std::string& error) {
  close();
  // Readers may open, and even delete, a file while it is written. A link
  // planted at the name is opened as itself, so CREATE_NEW refuses it.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = lastErrorText();
    return false;
  }
  file_.handle = h;
  return true;
}

bool AppendFile::openOwn(const std::filesystem::path& path, unsigned /*mode*/, std::string& error) {
  close();
  // FILE_APPEND_DATA alone: every write goes to the end. A link planted at
  // the name is opened as itself and refused below.
  HANDLE h = CreateFileW(
      path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = lastErrorText();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(h, &info) == FALSE) {
    error = lastErrorText();
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = "it is a link";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "it is a directory";
  } else if (info.nNumberOfLinks > 1) {
    error = "it has another name";
  } else {
    file_.handle = h;
    return true;
  }
  CloseHandle(h);
  return false;
}

bool ReadOnlyFile::open(const std::filesystem::path& path, std::string& error) {
  close();
  // A link at the name is opened as itself and refused below.
  HANDLE h = CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = lastErrorText();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(h, &info) == FALSE ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    error = "not a regular file";
    CloseHandle(h);
    return false;
  }
  file_.handle = h;
  return true;
}

long long ReadOnlyFile::read(char* data, std::size_t size, std::string& error) noexcept {
  const DWORD part = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (::ReadFile(static_cast<HANDLE>(file_.handle), data, part, &got, nullptr) == FALSE) {
    try {
      error = lastErrorText();
    } catch (...) {
      // The -1 alone tells the caller the read failed.
    }
    return -1;
  }
  return static_cast<long long>(got);
}

bool ReadOnlyFile::seek(std::uint64_t offset) noexcept {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(static_cast<HANDLE>(file_.handle), to, nullptr, FILE_BEGIN) != FALSE;
}

void ReadOnlyFile::close() noexcept { closeHandle(file_.handle); }

std::uint64_t AppendFile::size() const noexcept {
  LARGE_INTEGER size;
  if (file_.handle == nullptr || GetFileSizeEx(static_cast<HANDLE>(file_.handle), &size) == FALSE) {
    return 0;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t AppendFile::write(const char* data, std::size_t size, std::string& error) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD part = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    const BOOL ok =
        WriteFile(static_cast<HANDLE>(file_.handle), data + done, part, &written, nullptr);
    done += written;
    if (ok == FALSE || written == 0) {
      try {
        error = ok == FALSE ? lastErrorText() : std::string("nothing written");
      } catch (...) {
        // The count alone tells the caller the write failed.
      }
      break;
    }
  }
  return done;
}

bool AppendFile::sync() noexcept {
  return FlushFileBuffers(static_cast<HANDLE>(file_.handle)) != FALSE;
}

bool AppendFile::truncate(std::uint64_t size) noexcept {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size);
  const auto h = static_cast<HANDLE>(file_.handle);
  return SetFilePointerEx(h, position, nullptr, FILE_BEGIN) != FALSE && SetEndOfFile(h) != FALSE;
}

bool AppendFile::stillAt(const std::filesystem::path& path) const noexcept {
  // Marked for deletion: the file goes when it is closed.
  FILE_STANDARD_INFO standard = {};
  if (GetFileInformationByHandleEx(static_cast<HANDLE>(file_.handle), FileStandardInfo, &standard,
                                   sizeof standard) != FALSE &&
      standard.DeletePending != FALSE) {
    return false;
  }
  // Or already gone from its name (POSIX-style deletion, or a replaced file).
  HANDLE byName =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (byName == INVALID_HANDLE_VALUE)
    return GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND;
  BY_HANDLE_FILE_INFORMATION named = {};
  BY_HANDLE_FILE_INFORMATION open = {};
  const bool compared =
      GetFileInformationByHandle(byName, &named) != FALSE &&
      GetFileInformationByHandle(static_cast<HANDLE>(file_.handle), &open) != FALSE;
  CloseHandle(byName);
  return !compared ||
         (named.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
          named.nFileIndexHigh == open.nFileIndexHigh && named.nFileIndexLow == open.nFileIndexLow);
}

std::string AppendFile::nameIn(const std::filesystem::path& directory) const {
  const auto h = static_cast<HANDLE>(file_.handle);
  BY_HANDLE_FILE_INFORMATION open = {};
  if (h == nullptr || GetFileInformationByHandle(h, &open) == FALSE) return "";
  // The file's own idea of its path gives the name; the directory's entry of
  // that name must then be this very file.
  std::wstring final(1024, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                                 FILE_NAME_NORMALIZED);
  if (length == 0 || length >= final.size()) return "";
  final.resize(length);
  const std::filesystem::path candidate = directory / std::filesystem::path(final).filename();
  HANDLE byName = CreateFileW(
      candidate.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (byName == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION named = {};
  const bool same = GetFileInformationByHandle(byName, &named) != FALSE &&
                    (named.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                    named.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
                    named.nFileIndexHigh == open.nFileIndexHigh &&
                    named.nFileIndexLow == open.nFileIndexLow;
  CloseHandle(byName);
  return same ? candidate.filename().u8string() : "";
}

bool AppendFile::isOpen() const noexcept { return file_.handle != nullptr; }

void AppendFile::close() noexcept { closeHandle(file_.handle); }

DirectoryLock::Result DirectoryLock::acquire(const std::filesystem::path& directory,
                                             unsigned /*mode*/, std::string& error) {
  release();
  path_ = directory / kFileName;
  // A link planted at the name is opened as itself, never followed, and refused.
  HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = lastErrorText();
    return Result::Failed;
  }
  const std::string foreign = foreignLockFile(h);
  if (!foreign.empty()) {
    CloseHandle(h);
    error = foreign;
    return Result::Failed;
  }
  // The lock is one byte far past the end, so others can still read the
  // holder's process id at the start of the file.
  OVERLAPPED region = lockRegion();
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region) ==
      FALSE) {
    const DWORD code = GetLastError();
    error = lastErrorText();
    CloseHandle(h);
    return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? Result::HeldByOther
                                                                    : Result::Failed;
  }
  file_.handle = h;
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
  LARGE_INTEGER start = {};
  DWORD written = 0;
  if (SetFilePointerEx(h, start, nullptr, FILE_BEGIN) != FALSE && SetEndOfFile(h) != FALSE) {
    WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  }
  return Result::Locked;
}

bool DirectoryLock::stillHeld() const noexcept { return file_.handle != nullptr; }

void DirectoryLock::release() noexcept {
  if (file_.handle != nullptr) {
    OVERLAPPED region = lockRegion();
    UnlockFileEx(static_cast<HANDLE>(file_.handle), 0, 1, 0, &region);
    closeHandle(file_.handle);
  }
}

std::vector<std::string> regularFileNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    // Names are read as UTF-8, which every name converts to.
    names.push_back(it->path().filename().u8string());
  }
  return names;
}

}  // namespace wsengine
