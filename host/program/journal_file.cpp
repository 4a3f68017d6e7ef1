#include "program/journal_file.h"

#include "program/bad_input.h"

namespace wshost::program {

JournalFile::JournalFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
  if (file_ == nullptr) throw badInputAt(path, 0, "cannot create the journal file");
}

JournalFile::~JournalFile() { std::fclose(file_); }

void JournalFile::write(const Event& event) {
  const std::string line = toJson(event) + "\n";
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace wshost::program
