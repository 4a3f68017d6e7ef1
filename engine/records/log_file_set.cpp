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

std::uint64_t sizeOf(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

std::vector<LogFile> listLogFiles(const std::filesystem::path& directory) {
  std::vector<LogFile> files;
  for (const std::string& entry : regularFileNames(directory)) {
    const std::filesystem::path path = directory / std::filesystem::u8path(entry);
    if (const std::optional<LogFileName> name = parseLogFileName(entry)) {
      files.push_back({*name, path, false});
    } else if (const std::optional<LogFileName> packed =
                   parseLogFileNameWith(entry, kCompressedSuffix)) {
      files.push_back({*packed, path, true});
    }
  }
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    return a.name < b.name || (a.name == b.name && !a.compressed && b.compressed);
  });
  return files;
}

LogFileSet::LogFileSet(std::filesystem::path directory, RetentionLimits limits, unsigned fileMode)
    : directory_(std::move(directory)), limits_(limits), fileMode_(fileMode) {}

std::size_t LogFileSet::moveEarlierRunsAside(std::string& problem) {
  const MutexLock lock(mu_);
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

std::size_t LogFileSet::removePartials() {
  const MutexLock lock(mu_);
  std::size_t removed = 0;
  for (const std::string& entry : regularFileNames(directory_)) {
    if (!parseLogFileNameWith(entry, kPartialSuffix)) continue;
    std::error_code ec;
    if (std::filesystem::remove(directory_ / std::filesystem::u8path(entry), ec)) ++removed;
  }
  return removed;
}

bool LogFileSet::startNext(AppendFile& file, std::filesystem::path& path, std::string& error,
                           RetentionResult& retained) {
  const MutexLock lock(mu_);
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
  // The new file is the newest.
  files.push_back({*newest_, path, false});
  const std::size_t current = files.size() - 1;
  retained = retainLocked(std::move(files), current);
  return true;
}

RetentionResult LogFileSet::retain(const std::filesystem::path& current) {
  const MutexLock lock(mu_);
  std::vector<LogFile> files = listLogFiles(directory_);
  if (files.empty()) return {};
  std::size_t index = files.size() - 1;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].path == current) index = i;
  }
  return retainLocked(std::move(files), index);
}

RetentionResult LogFileSet::retainLocked(std::vector<LogFile> files, std::size_t current) {
  RetentionResult result;
  // Only files older than the current one go, oldest first, so each limit
  // takes from the front.
  std::uint64_t total = 0;
  for (const LogFile& file : files) total += sizeOf(file.path);
  const std::int64_t ageLimitMicros =
      std::chrono::duration_cast<std::chrono::microseconds>(limits_.maxAge).count();
  const std::int64_t now = toUnixMicros(std::chrono::system_clock::now());
  const std::size_t maxFiles = static_cast<std::size_t>(std::max(1, limits_.maxFiles));
  for (std::size_t i = 0; i < current; ++i) {
    const std::size_t remaining = files.size() - i;
    std::vector<std::string>* cause = nullptr;
    // The file after this one started when this one's last record was written, at the latest.
    if (ageLimitMicros > 0 && files[i + 1].name.startedMicros < now - ageLimitMicros) {
      cause = &result.overAge;
    } else if (remaining > maxFiles) {
      cause = &result.overCount;
    } else if (limits_.budget > 0 && total > limits_.budget) {
      cause = &result.overBudget;
    } else {
      break;
    }
    const std::uint64_t size = sizeOf(files[i].path);
    std::error_code ec;
    if (std::filesystem::remove(files[i].path, ec) || !ec) {
      cause->push_back(files[i].path.filename().string());
      total -= std::min(total, size);
    } else {
      result.problem = "cannot delete " + files[i].path.string() + ": " + ec.message();
    }
  }
  return result;
}

bool LogFileSet::replaceWithCompressed(const LogFile& plain, const std::filesystem::path& partial,
                                       std::string& problem) {
  const MutexLock lock(mu_);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(plain.path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) {
    std::filesystem::remove(partial, ec);
    return false;
  }
  std::filesystem::path target = plain.path;
  target += std::string(kCompressedSuffix);
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    problem = "cannot rename " + partial.string() + ": " + ec.message();
    std::filesystem::remove(partial, ec);
    return false;
  }
  if (!std::filesystem::remove(plain.path, ec) && ec) {
    problem = "cannot delete " + plain.path.string() + " after compressing it: " + ec.message();
  }
  return true;
}

}  // namespace wsengine
