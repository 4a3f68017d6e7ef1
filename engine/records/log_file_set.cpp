#include "records/log_file_set.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include "records/utc_timestamp.h"

namespace wsengine {
namespace {

void noteNewest(std::optional<LogFileName>& newest, const LogFileName& name) {
  if (!newest || *newest < name) newest = name;
}

}  // namespace

std::vector<LogFile> listLogFiles(const std::filesystem::path& directory) {
  std::vector<LogFile> files;
  for (const std::string& entry : regularFileNames(directory)) {
    const std::optional<LogFileName> name = parseLogFileName(entry);
    if (name) files.push_back({*name, directory / std::filesystem::u8path(entry)});
  }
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
