#include "records/log_file_set.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#if !defined(_WIN32)
#include <dirent.h>
#include <sys/stat.h>
#endif

#include "records/utc_timestamp.h"

namespace wsengine {
namespace {

void noteNewest(std::optional<LogFileName>& newest, const LogFileName& name) {
  if (!newest || *newest < name) newest = name;
}

}  // namespace

std::vector<LogFile> listLogFiles(const std::filesystem::path& directory) {
  std::vector<LogFile> files;
#if defined(_WIN32)
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Names are read as UTF-8, which every name converts to, on Windows too.
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    const std::optional<LogFileName> name = parseLogFileName(it->path().filename().u8string());
    if (name) files.push_back({*name, it->path()});
  }
#else
  // readdir, not std::filesystem::directory_iterator: libstdc++ 12 makes each
  // entry inside a noexcept function, so an allocation failing there ends the
  // process; here it is a std::bad_alloc for the caller.
  DIR* const dir = ::opendir(directory.c_str());
  if (dir == nullptr) return files;
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
  // readdir is safe on a stream no other thread reads (glibc, POSIX.1-2024).
  while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
    const std::optional<LogFileName> name = parseLogFileName(entry->d_name);
    if (!name) continue;
    std::filesystem::path path = directory / entry->d_name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    files.push_back({*name, std::move(path)});
  }
#endif
  std::sort(files.begin(), files.end(),
            [](const LogFile& a, const LogFile& b) { return a.name < b.name; });
  return files;
}

LogFileSet::LogFileSet(std::filesystem::path directory, int maxFiles, unsigned fileMode)
    : directory_(std::move(directory)), maxFiles_(std::max(1, maxFiles)), fileMode_(fileMode) {}

std::size_t LogFileSet::moveEarlierRunsAside(std::string& problem) {
  const std::vector<LogFile> files = listLogFiles(directory_);
  if (files.empty()) return 0;
  noteNewest(newest_, files.back().name);
  const std::filesystem::path previous = directory_ / kPreviousRunsFolder;
  std::error_code ec;
  if (!createDirectories(previous, ec)) {
    problem = "cannot create " + previous.string() + ": " + ec.message();
    return 0;
  }
  std::size_t moved = 0;
  for (const LogFile& file : files) {
    const std::filesystem::path target = previous / file.path.filename();
    std::error_code existsError;
    if (std::filesystem::exists(target, existsError) || existsError) {
      problem = target.string() + " exists; " + file.path.filename().string() + " stays";
      continue;
    }
    std::filesystem::rename(file.path, target, ec);
    if (ec) {
      problem = "cannot move " + file.path.string() + ": " + ec.message();
      continue;
    }
    ++moved;
  }
  return moved;
}

bool LogFileSet::startNext(AppendFile& file, std::filesystem::path& path, std::string& error,
                           std::vector<std::string>& deleted, std::string& problem) {
  std::vector<LogFile> files = listLogFiles(directory_);
  if (!files.empty()) noteNewest(newest_, files.back().name);
  const std::int64_t now = toUnixMicros(std::chrono::system_clock::now());
  // A name taken meanwhile (by hand, or a clock that stood still) only moves
  // the sequence on; a few tries are plenty.
  bool created = false;
  for (int attempt = 0; attempt < 4 && !created; ++attempt) {
    const LogFileName name = nextLogFileName(now, newest_);
    newest_ = name;
    path = directory_ / formatLogFileName(name);
    created = file.create(path, fileMode_, error);
  }
  if (!created) return false;
  files.push_back({*newest_, path});
  // The new file is the newest, so retention takes from the front only.
  const std::size_t limit = static_cast<std::size_t>(maxFiles_);
  for (std::size_t i = 0; files.size() - i > limit; ++i) {
    std::error_code ec;
    if (std::filesystem::remove(files[i].path, ec) || !ec) {
      deleted.push_back(files[i].path.filename().string());
    } else {
      problem = "cannot delete " + files[i].path.string() + ": " + ec.message();
    }
  }
  return true;
}

}  // namespace wsengine
