// The module's three reporting forms. Every record carries the reporting
// statement's own file and line, the function name given and the component
// tag "WIRESCRIBE".
//
//   WS_TRACE_FIXED(function, text)     level 1; `text` is the format itself
//                                      and holds no '%'.
//   WS_TRACE(function, format, value?) level 2; nothing of the text is built
//                                      unless the level is on, and the
//                                      finished text passes through "%s".
//   WS_FATAL(function, text)           fatal event 11504 with a fixed text,
//                                      whatever the trace levels.
#pragma once

#include "platform/tlg.h"

namespace kiv::trace {

inline constexpr const char* kComponentTag = "WIRESCRIBE";
inline constexpr int kHookLevel = 1;
inline constexpr int kDetailLevel = 2;
inline constexpr int kFatalArg = 1;
inline constexpr int kFatalEventNumber = 11504;

void writeFixed(const char* file, int line, const char* function, const char* text);
void writeFormatted(const char* file, int line, const char* function, const char* format);
void writeFormatted(const char* file, int line, const char* function, const char* format,
                    int value);
void writeFormatted(const char* file, int line, const char* function, const char* format,
                    const char* value);
void writeFatal(const char* file, int line, const char* function, const char* text);

}  // namespace kiv::trace

#define WS_TRACE_FIXED(function, text)                                  \
  do {                                                                  \
    if (::trace_enabled(::kiv::trace::kHookLevel) != 0) {               \
      ::kiv::trace::writeFixed(__FILE__, __LINE__, (function), (text)); \
    }                                                                   \
  } while (false)

#define WS_TRACE(function, ...)                                                  \
  do {                                                                           \
    if (::trace_enabled(::kiv::trace::kDetailLevel) != 0) {                      \
      ::kiv::trace::writeFormatted(__FILE__, __LINE__, (function), __VA_ARGS__); \
    }                                                                            \
  } while (false)

#define WS_FATAL(function, text) ::kiv::trace::writeFatal(__FILE__, __LINE__, (function), (text))
