// The engine's log files in one directory: which files are its own (only
// names of the pattern of log_file_name.h), starting the next one, and
// retention. Files of any other name are never opened, moved or deleted.
// Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/log_file_io.h"
#include "records/log_file_name.h"

namespace wsengine {

// How many of its files the engine keeps in its directory without -files.
inline constexpr int kDefaultMaxFiles = 999;

// Where, inside the directory, a start without -keep moves the files of earlier runs.
inline constexpr const char* kPreviousRunsFolder = "previous";

struct LogFile {
  LogFileName name;
  std::filesystem::path path;
};

// The engine's files directly in `directory`, oldest first; empty when there
// are none or the directory cannot be read.
std::vector<LogFile> listLogFiles(const std::filesystem::path& directory);

class LogFileSet {
 public:
  // The files it starts get `fileMode` (POSIX; see log_file_io.h).
  LogFileSet(std::filesystem::path directory, int maxFiles, unsigned fileMode = kDefaultFileMode);

  // Moves the engine's files in the directory into its folder "previous"
  // (created when missing), for a start without -keep; a file whose name is
  // taken there stays where it is. Returns how many were moved; `problem` says
  // what could not be done. The sequence numbering continues after them.
  std::size_t moveEarlierRunsAside(std::string& problem);

  // Creates the next file in the directory and opens `file` on it, then
  // deletes the oldest of the engine's files beyond the limit (never the new
  // one). False with `error` set when no file could be created; `deleted`
  // names the files removed, `problem` what could not be removed.
  bool startNext(AppendFile& file, std::filesystem::path& path, std::string& error,
                 std::vector<std::string>& deleted, std::string& problem);

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
  int maxFiles_;
  unsigned fileMode_;
  // The newest name this set gave or found, so numbering continues even when
  // the files themselves are gone.
  std::optional<LogFileName> newest_;
};

}  // namespace wsengine
