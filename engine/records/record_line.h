// One record as one line of a log file:
//   TIMESTAMP SP SENDER SP MESSAGE LF
// TIMESTAMP is the receive time (RFC 3339, UTC, microseconds), SENDER the
// peer's "IP:PORT" ("-" for the engine's own records), MESSAGE the message's
// bytes under the escape of record_escape.h, so the line holds no LF of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "records/record.h"
#include "records/utc_timestamp.h"

namespace wsengine {

// The largest size formatRecordLine can write for `record`.
std::size_t maxRecordLineSize(const Record& record) noexcept;

// Writes the line of `record`, LF included, to `out`, which must have room for
// maxRecordLineSize(record) characters; returns the number written.
std::size_t formatRecordLine(const Record& record, UtcTimestampFormatter& timestamps,
                             char* out) noexcept;

std::string formatRecordLine(const Record& record);

struct RecordLine {
  std::string timestamp;  // as written
  std::string sender;     // as written: "-" for an own record
  std::string message;    // the original bytes, the escape undone
};

// The parts of one line (with or without its LF); nothing when `line` is not
// of the form above or its message is not a valid escape.
std::optional<RecordLine> parseRecordLine(std::string_view line);

}  // namespace wsengine
