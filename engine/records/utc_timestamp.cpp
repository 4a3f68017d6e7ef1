#include "records/utc_timestamp.h"

#include <cstring>

namespace wsengine {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - static_cast<std::int64_t>(a % b != 0 && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= static_cast<std::int64_t>(m <= 2);
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + static_cast<std::int64_t>(month <= 2));
}

void putDigits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

std::int64_t toUnixMicros(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

CivilTime civilFromUnixMicros(std::int64_t micros) {
  CivilTime civil{};
  const std::int64_t seconds = floorDiv(micros, kMicrosPerSecond);
  civil.microsecond = static_cast<int>(micros - seconds * kMicrosPerSecond);
  const std::int64_t days = floorDiv(seconds, kSecondsPerDay);
  const auto secondOfDay = static_cast<int>(seconds - days * kSecondsPerDay);
  civilFromDays(days, civil.year, civil.month, civil.day);
  civil.hour = secondOfDay / 3600;
  civil.minute = secondOfDay / 60 % 60;
  civil.second = secondOfDay % 60;
  return civil;
}

std::int64_t unixMicrosFromCivil(const CivilTime& civil) {
  const std::int64_t days = daysFromCivil(civil.year, civil.month, civil.day);
  const std::int64_t seconds = days * kSecondsPerDay + std::int64_t{civil.hour} * 3600 +
                               std::int64_t{civil.minute} * 60 + civil.second;
  return seconds * kMicrosPerSecond + civil.microsecond;
}

void UtcTimestampFormatter::format(std::chrono::system_clock::time_point time, char* out) {
  const std::int64_t micros = toUnixMicros(time);
  const std::int64_t second = floorDiv(micros, kMicrosPerSecond);
  if (second != cachedSecond_) {
    const CivilTime c = civilFromUnixMicros(second * kMicrosPerSecond);
    // Years outside 0..9999 have no four-digit form; they are written modulo 10000.
    const int year = ((c.year % 10000) + 10000) % 10000;
    putDigits(cachedPrefix_, static_cast<unsigned>(year), 4);
    cachedPrefix_[4] = '-';
    putDigits(cachedPrefix_ + 5, static_cast<unsigned>(c.month), 2);
    cachedPrefix_[7] = '-';
    putDigits(cachedPrefix_ + 8, static_cast<unsigned>(c.day), 2);
    cachedPrefix_[10] = 'T';
    putDigits(cachedPrefix_ + 11, static_cast<unsigned>(c.hour), 2);
    cachedPrefix_[13] = ':';
    putDigits(cachedPrefix_ + 14, static_cast<unsigned>(c.minute), 2);
    cachedPrefix_[16] = ':';
    putDigits(cachedPrefix_ + 17, static_cast<unsigned>(c.second), 2);
    cachedPrefix_[19] = '.';
    cachedSecond_ = second;
  }
  std::memcpy(out, cachedPrefix_, sizeof cachedPrefix_);
  putDigits(out + sizeof cachedPrefix_, static_cast<unsigned>(micros - second * kMicrosPerSecond),
            6);
  out[26] = 'Z';
}

std::string UtcTimestampFormatter::format(std::chrono::system_clock::time_point time) {
  std::string text(kUtcTimestampLength, '\0');
  format(time, text.data());
  return text;
}

}  // namespace wsengine
