#include "program/journal_file.h"

#include "program/bad_input.h"

namespace wshost::program {

JournalFile::JournalFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
  if (file_ == nullptr) throw badInputAt(path, 0, "cannot create the journal file");
}

// Every line was flushed as it was written, and failed() has told of any that
// was not: closing has nothing left to lose.
JournalFile::~JournalFile() { static_cast<void>(std::fclose(file_)); }

void JournalFile::write(const Event& event) {
  const std::string line = toJson(event) + "\n";
  const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
  if (!written || std::fflush(file_) != 0) failed_ = true;
}

}  // namespace wshost::program
