// The journal as JSON Lines in a file: each event written and flushed as it
// happens, so a host killed mid-run leaves a journal whole up to its last line.
#pragma once

#include <cstdio>
#include <string>

#include "journal/event.h"

namespace wshost::program {

class JournalFile {
 public:
  // Throws BadInput when the file cannot be created.
  explicit JournalFile(const std::string& path);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Writes and flushes one line. A line that cannot be written is lost;
  // failed() tells from then on.
  void write(const Event& event);
  bool failed() const { return failed_; }

 private:
  std::FILE* file_;
  bool failed_ = false;
};

}  // namespace wshost::program
