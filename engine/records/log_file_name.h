// The names of the engine's log files:
//   wirescribe-YYYYMMDDTHHMMSS.ffffffZ-SEQ.log
// and of their compressed copies, the same name and ".gz", made first under
// the name ".gz.part" (log_compressor.h).
// the UTC time the file was started, to the microsecond, and a sequence number
// of at least eight digits that grows by one with each file. Names sort by
// age as plain text: the engine never gives a file a time before that of the
// newest file in its directory and never reuses a sequence number, so two
// files started in the same microsecond still sort in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wsengine {

struct LogFileName {
  std::int64_t startedMicros = 0;  // microseconds since 1970-01-01T00:00:00Z
  std::uint64_t sequence = 0;

  // Orders by age.
  friend bool operator<(const LogFileName& a, const LogFileName& b) {
    return a.startedMicros != b.startedMicros ? a.startedMicros < b.startedMicros
                                              : a.sequence < b.sequence;
  }
  friend bool operator==(const LogFileName& a, const LogFileName& b) {
    return a.startedMicros == b.startedMicros && a.sequence == b.sequence;
  }
};

// The name as text, e.g. "wirescribe-20261222T181322.123456Z-00000042.log".
std::string formatLogFileName(const LogFileName& name);

// The parts of `text` when it is exactly of the engine's pattern (a
// valid date and time included); nothing for every other name.
std::optional<LogFileName> parseLogFileName(std::string_view text);

// What follows a log file's name in the name of its compressed copy, and in
// the name of that copy while it is being written.
inline constexpr std::string_view kCompressedSuffix = ".gz";
inline constexpr std::string_view kPartialSuffix = ".gz.part";

// The parts of `text` when it is a log file's name followed by `suffix`
// (kCompressedSuffix or kPartialSuffix); nothing for every other name.
std::optional<LogFileName> parseLogFileNameWith(std::string_view text, std::string_view suffix);

// The name of the file to start at `nowMicros` after the newest existing one
// (`newest`, if any): its time is never before the newest's, its sequence one more.
LogFileName nextLogFileName(std::int64_t nowMicros, const std::optional<LogFileName>& newest);

}  // namespace wsengine
