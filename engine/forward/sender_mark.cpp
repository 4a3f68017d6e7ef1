#include "forward/sender_mark.h"

#include <cstddef>

#include "records/utc_timestamp.h"

namespace wsengine {

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// "Mmm dd hh:mm:ss"
constexpr std::size_t kBsdTimestampLength = 15;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The IP of "IP:PORT" or "[IPv6]:PORT"; empty when `sender` is neither.
std::string_view senderIp(std::string_view sender) {
  const std::size_t colon = sender.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view ip = sender.substr(0, colon);
  if (ip.front() == '[') {
    if (ip.size() < 3 || ip.back() != ']') return {};
    ip = ip.substr(1, ip.size() - 2);
  }
  for (const char c : ip) {
    const bool hex = isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '.' && c != ':') return {};
  }
  return ip;
}

// The length of "<PRI>" at the start of `message` (PRI 0..191, no leading
// zero); 0 when there is none.
std::size_t priLength(std::string_view message) {
  if (message.size() < 3 || message[0] != '<') return 0;
  std::size_t at = 1;
  unsigned value = 0;
  while (at < message.size() && at <= 4 && isDigit(message[at])) {
    value = value * 10 + static_cast<unsigned>(message[at] - '0');
    ++at;
  }
  const std::size_t digits = at - 1;
  if (digits == 0 || digits > 3 || at >= message.size() || message[at] != '>') return 0;
  if (digits > 1 && message[1] == '0') return 0;
  if (value > 191) return 0;
  return at + 1;
}

// True for RFC 3164's "Mmm dd hh:mm:ss" (the day's first digit may be a space).
bool isBsdTimestamp(std::string_view text) {
  if (text.size() < kBsdTimestampLength) return false;
  bool month = false;
  for (const char* name : kMonths) month = month || text.substr(0, 3) == name;
  const auto d = [&text](std::size_t at) { return isDigit(text[at]); };
  return month && text[3] == ' ' && (text[4] == ' ' || d(4)) && d(5) && text[6] == ' ' && d(7) &&
         d(8) && text[9] == ':' && d(10) && d(11) && text[12] == ':' && d(13) && d(14);
}

bool isTagCharacter(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
         c == '.' || c == '/';
}

// True when `text` starts with a TAG as RFC 3164 shows it: up to 32 name
// characters, then ':' or "[PID]:", then a space or the end.
bool startsWithTag(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && at < 32 && isTagCharacter(text[at])) ++at;
  if (at == 0 || at >= text.size()) return false;
  if (text[at] == '[') {
    const std::size_t close = text.find(']', at);
    if (close == std::string_view::npos || close == at + 1) return false;
    for (std::size_t i = at + 1; i < close; ++i) {
      if (!isDigit(text[i])) return false;
    }
    at = close + 1;
  }
  if (at >= text.size() || text[at] != ':') return false;
  return at + 1 == text.size() || text[at + 1] == ' ';
}

void appendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

void appendBsdTimestamp(std::string& out, std::chrono::system_clock::time_point when) {
  const CivilTime civil = civilFromUnixMicros(toUnixMicros(when));
  out += kMonths[(civil.month - 1) % 12];
  out += ' ';
  out += civil.day < 10 ? ' ' : static_cast<char>('0' + civil.day / 10);
  out += static_cast<char>('0' + civil.day % 10);
  out += ' ';
  appendTwoDigits(out, civil.hour);
  out += ':';
  appendTwoDigits(out, civil.minute);
  out += ':';
  appendTwoDigits(out, civil.second);
}

// RFC 5424: "<PRI>1 TIMESTAMP - ...": the offset of the nil HOSTNAME, or 0.
std::size_t nilHostnameAt(std::string_view message, std::size_t pri) {
  if (message.size() < pri + 2 || message[pri] != '1' || message[pri + 1] != ' ') return 0;
  const std::size_t timestampEnd = message.find(' ', pri + 2);
  if (timestampEnd == std::string_view::npos || timestampEnd == pri + 2) return 0;
  const std::size_t host = timestampEnd + 1;
  if (host + 1 < message.size() && message[host] == '-' && message[host + 1] == ' ') return host;
  return 0;
}

}  // namespace

bool markSender(std::string_view message, std::string_view sender,
                std::chrono::system_clock::time_point received, std::string& marked) {
  const std::string_view ip = senderIp(sender);
  if (ip.empty()) return false;
  const std::size_t pri = priLength(message);
  if (pri == 0) return false;
  if (message.size() > pri + 1 && message[pri] == '1' && message[pri + 1] == ' ') {
    const std::size_t host = nilHostnameAt(message, pri);
    if (host == 0) return false;
    marked.clear();
    marked.reserve(message.size() + ip.size());
    marked.append(message.substr(0, host));
    marked.append(ip);
    marked.append(message.substr(host + 1));
    return true;
  }
  const std::string_view rest = message.substr(pri);
  if (isBsdTimestamp(rest)) {
    if (rest.size() <= kBsdTimestampLength || rest[kBsdTimestampLength] != ' ') return false;
    const std::size_t tagAt = pri + kBsdTimestampLength + 1;
    if (!startsWithTag(message.substr(tagAt))) return false;
    marked.clear();
    marked.reserve(message.size() + ip.size() + 1);
    marked.append(message.substr(0, tagAt));
    marked.append(ip);
    marked += ' ';
    marked.append(message.substr(tagAt));
    return true;
  }
  if (!startsWithTag(rest)) return false;
  marked.clear();
  marked.reserve(message.size() + kBsdTimestampLength + ip.size() + 2);
  marked.append(message.substr(0, pri));
  appendBsdTimestamp(marked, received);
  marked += ' ';
  marked.append(ip);
  marked += ' ';
  marked.append(rest);
  return true;
}

}  // namespace wsengine
