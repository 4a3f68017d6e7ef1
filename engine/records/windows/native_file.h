// How the log file I/O holds an open file on Windows: its HANDLE, null when
// none. Picked by the build (the include folder of the platform), so the
// header that declares the file classes tests no platform.
#pragma once

namespace wsengine {

struct NativeFile {
  void* handle = nullptr;
};

}  // namespace wsengine
