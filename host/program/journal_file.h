// The journal as JSON Lines in a file: each event written and flushed as it
// happens, so a host killed mid-run leaves a journal whole up to its last line.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "journal/event.h"

namespace wshost::program {

class JournalFile {
 public:
  // Creates or truncates the file. Throws BadInput when it cannot be created
  // or is not a regular file (a FIFO, a device such as /dev/full, a
  // directory): a journal is a file to keep. Opening never blocks.
  explicit JournalFile(const std::string& path);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Writes one line. The first write that fails is reported on standard
  // error; from then on failed() is true and nothing more is written.
  // Safe to call from several threads.
  void write(const Event& event);
  bool failed() const { return failed_; }

 private:
  std::string path_;
  std::FILE* file_;
  std::atomic<bool> failed_{false};
};

}  // namespace wshost::program
