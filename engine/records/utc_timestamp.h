// RFC 3339 timestamps in UTC with microseconds, e.g. "2026-12-22T18:13:22.123456Z".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace wsengine {

// Length of every timestamp written by UtcTimestampFormatter.
inline constexpr std::size_t kUtcTimestampLength = 27;

// Formats timestamps, keeping the text of the last second so that timestamps
// within one second cost only their microsecond digits.
// Not safe for concurrent use: one formatter per thread, or under a lock.
class UtcTimestampFormatter {
 public:
  // Writes exactly kUtcTimestampLength characters to `out` (no terminating NUL).
  void format(std::chrono::system_clock::time_point time, char* out);

  std::string format(std::chrono::system_clock::time_point time);

 private:
  std::int64_t cachedSecond_ = INT64_MIN;
  char cachedPrefix_[20] = {};  // "YYYY-MM-DDTHH:MM:SS."
};

// Microseconds since 1970-01-01T00:00:00Z, and the civil UTC date and time of a count of them.
std::int64_t toUnixMicros(std::chrono::system_clock::time_point time);

struct CivilTime {
  int year, month, day, hour, minute, second, microsecond;
};
CivilTime civilFromUnixMicros(std::int64_t micros);
// The inverse of civilFromUnixMicros.
std::int64_t unixMicrosFromCivil(const CivilTime& civil);

}  // namespace wsengine
