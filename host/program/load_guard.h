// Guards the loading of a module library. An exception out of the library's
// static initialisation cannot unwind through the system's loader (dlopen,
// LoadLibrary) and so ends in std::terminate; while a LoadGuard lives, that
// end is reported as a failed load instead: one line on standard error naming
// the library and what it threw, then exit status 2.
#pragma once

#include <exception>
#include <string>

namespace wshost::program {

class LoadGuard {
 public:
  // REQUIRES: no other LoadGuard is alive (loads run on the main thread).
  explicit LoadGuard(const std::string& path);
  ~LoadGuard();
  LoadGuard(const LoadGuard&) = delete;
  LoadGuard& operator=(const LoadGuard&) = delete;

 private:
  std::terminate_handler previous_;
};

// The line a failed load is reported with: "cannot load module library PATH:
// it threw WHAT", WHAT naming the exception in flight, if any.
std::string loadFailure(const std::string& path, const std::exception_ptr& thrown);

}  // namespace wshost::program
