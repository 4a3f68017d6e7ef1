// Symbol attributes of the shared libraries. Each library defines its own API
// macro as WS_EXPORT while the library itself is built and as WS_IMPORT for
// its users, and marks every declaration it exports with that macro.
#pragma once

#if defined(_WIN32)
#define WS_EXPORT __declspec(dllexport)
#define WS_IMPORT __declspec(dllimport)
#else
#define WS_EXPORT __attribute__((visibility("default")))
#define WS_IMPORT __attribute__((visibility("default")))
#endif
