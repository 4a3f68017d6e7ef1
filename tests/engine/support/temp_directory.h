// A fresh directory for one test, removed with everything in it when the
// object goes.
#pragma once

#include <string>

namespace wstest {

class TempDirectory {
 public:
  // Creates a new, empty directory under the system's temporary directory;
  // throws std::runtime_error when none can be made.
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` in the directory.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace wstest
