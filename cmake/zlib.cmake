# zlib, which the engine compresses its closed log files with and the tests
# read them back with: Debian's zlib1g-dev on Linux, libz-mingw-w64-dev
# (under /usr/i686-w64-mingw32) for the Windows build. There it is linked
# statically, so no zlib1.dll has to ship beside the engine.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
