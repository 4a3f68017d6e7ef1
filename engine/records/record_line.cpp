#include "records/record_line.h"

#include <cstring>
#include <utility>

#include "records/record_escape.h"

namespace wsengine {

std::size_t maxRecordLineSize(const Record& record) noexcept {
  return kUtcTimestampLength + 1 + maxEscapedSize(record.sender.size()) + 2 +
         maxEscapedSize(record.message.size()) + 1;
}

std::size_t formatRecordLine(const Record& record, UtcTimestampFormatter& timestamps,
                             char* out) noexcept {
  char* p = out;
  timestamps.format(record.received, p);
  p += kUtcTimestampLength;
  *p++ = ' ';
  if (record.sender.empty()) {
    *p++ = '-';
  } else {
    p += escapeRecordText(record.sender, p);
  }
  *p++ = ' ';
  p += escapeRecordText(record.message, p);
  *p++ = '\n';
  return static_cast<std::size_t>(p - out);
}

std::string formatRecordLine(const Record& record) {
  UtcTimestampFormatter timestamps;
  std::string line(maxRecordLineSize(record), '\0');
  line.resize(formatRecordLine(record, timestamps, line.data()));
  return line;
}

std::optional<RecordLine> parseRecordLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (line.size() < kUtcTimestampLength + 2 || line[kUtcTimestampLength] != ' ') {
    return std::nullopt;
  }
  const std::size_t senderEnd = line.find(' ', kUtcTimestampLength + 1);
  if (senderEnd == std::string_view::npos || senderEnd == kUtcTimestampLength + 1) {
    return std::nullopt;
  }
  std::optional<std::string> sender =
      unescapeRecordText(line.substr(kUtcTimestampLength + 1, senderEnd - kUtcTimestampLength - 1));
  std::optional<std::string> message = unescapeRecordText(line.substr(senderEnd + 1));
  if (!sender || !message) return std::nullopt;
  return RecordLine{std::string(line.substr(0, kUtcTimestampLength)), std::move(*sender),
                    std::move(*message)};
}

}  // namespace wsengine
