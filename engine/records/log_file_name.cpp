#include "records/log_file_name.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "records/utc_timestamp.h"

namespace wsengine {
namespace {

constexpr std::string_view kPrefix = "wirescribe-";
constexpr std::string_view kSuffix = ".log";
constexpr std::size_t kStampLength = 23;  // YYYYMMDDTHHMMSS.ffffffZ
constexpr std::size_t kMaxSequenceDigits = 19;

bool readDigits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string formatLogFileName(const LogFileName& name) {
  const CivilTime c = civilFromUnixMicros(name.startedMicros);
  char text[80];
  static_cast<void>(std::snprintf(text, sizeof text,
                                  "wirescribe-%04d%02d%02dT%02d%02d%02d.%06dZ-%08llu.log", c.year,
                                  c.month, c.day, c.hour, c.minute, c.second, c.microsecond,
                                  static_cast<unsigned long long>(name.sequence)));
  return text;
}

std::optional<LogFileName> parseLogFileName(std::string_view text) {
  if (text.size() < kPrefix.size() + kStampLength + 1 + 8 + kSuffix.size() ||
      text.substr(0, kPrefix.size()) != kPrefix ||
      text.substr(text.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  const std::string_view stamp = text.substr(kPrefix.size(), kStampLength);
  CivilTime c{};
  if (!readDigits(stamp, 0, 4, c.year) || !readDigits(stamp, 4, 2, c.month) ||
      !readDigits(stamp, 6, 2, c.day) || stamp[8] != 'T' || !readDigits(stamp, 9, 2, c.hour) ||
      !readDigits(stamp, 11, 2, c.minute) || !readDigits(stamp, 13, 2, c.second) ||
      stamp[15] != '.' || !readDigits(stamp, 16, 6, c.microsecond) || stamp[22] != 'Z') {
    return std::nullopt;
  }
  LogFileName name;
  name.startedMicros = unixMicrosFromCivil(c);
  // Only a real date and time: the name must be what formatLogFileName gives.
  const CivilTime back = civilFromUnixMicros(name.startedMicros);
  if (back.year != c.year || back.month != c.month || back.day != c.day || back.hour != c.hour ||
      back.minute != c.minute || back.second != c.second) {
    return std::nullopt;
  }
  const std::size_t seqStart = kPrefix.size() + kStampLength;
  if (text[seqStart] != '-') return std::nullopt;
  const std::string_view digits =
      text.substr(seqStart + 1, text.size() - kSuffix.size() - seqStart - 1);
  if (digits.size() < 8 || digits.size() > kMaxSequenceDigits) return std::nullopt;
  // Eight digits are zero-padded; a longer number has no leading zero.
  if (digits.size() > 8 && digits.front() == '0') return std::nullopt;
  for (const char d : digits) {
    if (d < '0' || d > '9') return std::nullopt;
    name.sequence = name.sequence * 10 + static_cast<std::uint64_t>(d - '0');
  }
  return name;
}

std::optional<LogFileName> parseLogFileNameWith(std::string_view text, std::string_view suffix) {
  if (text.size() <= suffix.size() || text.substr(text.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  return parseLogFileName(text.substr(0, text.size() - suffix.size()));
}

LogFileName nextLogFileName(std::int64_t nowMicros, const std::optional<LogFileName>& newest) {
  LogFileName next;
  next.startedMicros = newest ? std::max(nowMicros, newest->startedMicros) : nowMicros;
  next.sequence = newest ? newest->sequence + 1 : 1;
  return next;
}

}  // namespace wsengine
