// Reads one of the engine's log files from its start, plain (NAME.log) or
// compressed (NAME.log.gz, log_compressor.h), giving the plain bytes either
// way. The file is opened as ReadOnlyFile opens it (never through a link) and
// held open, so a file renamed or deleted while it is read is still read to
// its end (on Windows it is opened so that others may rename and delete it).
// Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "records/log_file_io.h"

namespace wsengine {

class LogFileReader {
 public:
  LogFileReader();
  ~LogFileReader();
  LogFileReader(const LogFileReader&) = delete;
  LogFileReader& operator=(const LogFileReader&) = delete;

  // Opens `path` to read it from its start; `compressed` says it is in gzip
  // form. False with `error` set when it cannot be opened. Closes what was
  // open before.
  bool open(const std::filesystem::path& path, bool compressed, std::string& error);

  // Reads up to `size` plain bytes: how many came, 0 at the end of what the
  // file holds now (a plain file may grow later), -1 on an error (`error`
  // says why: unreadable, or compressed data that is not valid gzip).
  long long read(char* data, std::size_t size, std::string& error) noexcept;

  // Reads and discards `count` plain bytes; how many it could skip (fewer at
  // the end of the file), -1 on an error.
  long long skip(std::uint64_t count, std::string& error) noexcept;

  // A plain file: the next read() begins at `offset` plain bytes (to read
  // again a line the writer may have cut back). False, changing nothing, for
  // a compressed file or when it cannot.
  bool rewindTo(std::uint64_t offset) noexcept;

  bool isOpen() const { return open_; }
  void close() noexcept;

 private:
  struct Inflater;

  ReadOnlyFile file_;
  bool open_ = false;
  std::unique_ptr<Inflater> inflater_;  // null for a plain file
};

}  // namespace wsengine
