// The engine's log files in one directory: which files are its own (only
// names of the pattern of log_file_name.h, plain or compressed), starting the
// next one, retention, and putting a compressed copy in a file's place. Files
// of any other name are never opened, moved or deleted.
//
// startNext(), retain() and moveEarlierRunsAside() are used by one thread at a
// time (the writer's); replaceWithCompressed() may be called from another
// thread meanwhile: the two never change the directory at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/log_file_io.h"
#include "records/log_file_name.h"
#include "sync/mutex.h"

namespace wsengine {

// How many of its files the engine keeps in its directory without -files.
inline constexpr int kDefaultMaxFiles = 999;

// Where, inside the directory, a start without -keep moves the files of earlier runs.
inline constexpr const char* kPreviousRunsFolder = "previous";

struct LogFile {
  LogFileName name;
  std::filesystem::path path;
  bool compressed = false;  // NAME.log.gz rather than NAME.log
};

// What retention keeps the directory's log files within. The current file is
// never deleted, whatever the limits.
struct RetentionLimits {
  int maxFiles = kDefaultMaxFiles;  // files, plain and compressed together
  std::uint64_t budget = 0;  // bytes of all the log files, the current one's included; 0: none
  // A file is deleted once every record in it is older than this: once the
  // file after it was started longer ago. Zero: no age limit.
  std::chrono::seconds maxAge{0};
};

// What one retention pass deleted (file names), by the limit that took each.
struct RetentionResult {
  std::vector<std::string> overCount;
  std::vector<std::string> overBudget;
  std::vector<std::string> overAge;
  std::string problem;  // what could not be deleted, if anything
};

// The engine's files directly in `directory`, oldest first (a plain file
// before its compressed copy); empty when there are none or the directory
// cannot be read.
std::vector<LogFile> listLogFiles(const std::filesystem::path& directory);

class LogFileSet {
 public:
  // The files it starts get `fileMode` (POSIX; see log_file_io.h).
  LogFileSet(std::filesystem::path directory, RetentionLimits limits,
             unsigned fileMode = kDefaultFileMode);

  // Moves the engine's files in the directory into its folder "previous"
  // (created when missing), for a start without -keep; a file whose name is
  // taken there stays where it is. Returns how many were moved; `problem` says
  // what could not be done. The sequence numbering continues after them.
  std::size_t moveEarlierRunsAside(std::string& problem) WS_EXCLUDES(mu_);

  // Deletes the unfinished compressed copies (NAME.log.gz.part) a process
  // that ended during a compression left behind. Returns how many.
  std::size_t removePartials() WS_EXCLUDES(mu_);

  // Creates the next file in the directory and opens `file` on it, then
  // applies retention (never to the new file). False with `error` set when no
  // file could be created; `retained` says what retention deleted.
  bool startNext(AppendFile& file, std::filesystem::path& path, std::string& error,
                 RetentionResult& retained) WS_EXCLUDES(mu_);

  // Deletes the oldest of the engine's files beyond the limits, never
  // `current` nor anything newer.
  RetentionResult retain(const std::filesystem::path& current) WS_EXCLUDES(mu_);

  // Puts the finished compressed copy `partial` of `plain` in its place:
  // renames it to the plain file's name with kCompressedSuffix, then deletes
  // the plain file. When the plain file is gone meanwhile (retention took
  // it), `partial` is deleted instead and false returned; false with
  // `problem` set when the rename fails (`partial` deleted, `plain` kept).
  bool replaceWithCompressed(const LogFile& plain, const std::filesystem::path& partial,
                             std::string& problem) WS_EXCLUDES(mu_);

  const std::filesystem::path& directory() const { return directory_; }

 private:
  RetentionResult retainLocked(std::vector<LogFile> files, std::size_t current) WS_REQUIRES(mu_);

  const std::filesystem::path directory_;
  const RetentionLimits limits_;
  const unsigned fileMode_;
  // The newest name this set gave or found, so numbering continues even when
  // the files themselves are gone. The writer's thread only.
  std::optional<LogFileName> newest_;
  // Held while the directory's files are deleted, renamed or replaced.
  Mutex mu_;
};

}  // namespace wsengine
