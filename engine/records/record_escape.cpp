#include "records/record_escape.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace wsengine {
namespace {

bool needsEscape(unsigned char byte) { return byte < 0x20 || byte == 0x7f || byte == '\\'; }

const std::array<bool, 256>& escapeTable() {
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = needsEscape(static_cast<unsigned char>(i));
    return t;
  }();
  return table;
}

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Whether any byte of `word` is zero, or below `n` (n <= 128): exact tests of
// presence on eight bytes at once.
constexpr std::uint64_t anyZero(std::uint64_t word) { return (word - kOnes) & ~word & kHighBits; }
constexpr std::uint64_t anyBelow(std::uint64_t word, std::uint64_t n) {
  return (word - kOnes * n) & ~word & kHighBits;
}

bool wordNeedsEscape(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return (anyBelow(word, 0x20) | anyZero(word ^ (kOnes * 0x7f)) | anyZero(word ^ (kOnes * '\\'))) !=
         0;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::size_t escapeRecordText(std::string_view text, char* out) noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::array<bool, 256>& table = escapeTable();
  char* start = out;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    // Find the run of bytes that need no escape, eight at a time where it is
    // long, and copy it in one go.
    const char* run = p;
    for (;;) {
      while (end - p >= 8 && !wordNeedsEscape(p)) p += 8;
      const char* const stop = end - p >= 8 ? p + 8 : end;
      while (p != stop && !table[static_cast<unsigned char>(*p)]) ++p;
      if (p == end || table[static_cast<unsigned char>(*p)]) break;
    }
    if (p != run) {
      std::memcpy(out, run, static_cast<std::size_t>(p - run));
      out += p - run;
    }
    if (p == end) break;
    const auto byte = static_cast<unsigned char>(*p++);
    *out++ = '\\';
    switch (byte) {
      case '\\':
        *out++ = '\\';
        break;
      case '\n':
        *out++ = 'n';
        break;
      case '\r':
        *out++ = 'r';
        break;
      case '\t':
        *out++ = 't';
        break;
      case '\0':
        *out++ = '0';
        break;
      default:
        *out++ = 'x';
        *out++ = kHex[byte >> 4];
        *out++ = kHex[byte & 0xf];
        break;
    }
  }
  return static_cast<std::size_t>(out - start);
}

std::string escapeRecordText(std::string_view text) {
  std::string escaped(maxEscapedSize(text.size()), '\0');
  escaped.resize(escapeRecordText(text, escaped.data()));
  return escaped;
}

std::optional<std::string> unescapeRecordText(std::string_view escaped) {
  std::string text;
  text.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c != '\\') {
      if (needsEscape(static_cast<unsigned char>(c))) return std::nullopt;
      text.push_back(c);
      continue;
    }
    if (++i == escaped.size()) return std::nullopt;
    switch (escaped[i]) {
      case '\\':
        text.push_back('\\');
        break;
      case 'n':
        text.push_back('\n');
        break;
      case 'r':
        text.push_back('\r');
        break;
      case 't':
        text.push_back('\t');
        break;
      case '0':
        text.push_back('\0');
        break;
      case 'x': {
        if (escaped.size() - i < 3) return std::nullopt;
        const int high = hexValue(escaped[i + 1]);
        const int low = hexValue(escaped[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        // Only the bytes escapeRecordText writes as \xHH are valid here.
        if (!needsEscape(byte) || byte == '\\' || byte == '\n' || byte == '\r' || byte == '\t' ||
            byte == '\0') {
          return std::nullopt;
        }
        text.push_back(static_cast<char>(byte));
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return text;
}

}  // namespace wsengine
