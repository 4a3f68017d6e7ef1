// How the log file I/O holds an open file on POSIX: its descriptor, and which
// file it is (device and inode), to tell it from a file that later takes its
// path. Picked by the build (the include folder of the platform), so the
// header that declares the file classes tests no platform.
#pragma once

#include <cstdint>

namespace wsengine {

struct NativeFile {
  int fd = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

}  // namespace wsengine
