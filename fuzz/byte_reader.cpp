#include "byte_reader.h"

#include <algorithm>

namespace wsfuzz {

std::uint8_t ByteReader::byte() { return offset_ < size_ ? data_[offset_++] : 0; }

std::uint16_t ByteReader::u16() {
  const auto high = static_cast<std::uint16_t>(byte() << 8);
  return static_cast<std::uint16_t>(high | byte());
}

std::int32_t ByteReader::i32() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | byte();
  return static_cast<std::int32_t>(value);
}

std::string ByteReader::text(std::size_t length) {
  const std::size_t chunk = std::min<std::size_t>(16, size_ - std::min(offset_, size_));
  std::string pattern(reinterpret_cast<const char*>(data_ + std::min(offset_, size_)), chunk);
  offset_ += chunk;
  if (pattern.empty()) pattern = "%";
  std::string out;
  out.reserve(length);
  while (out.size() < length) out.append(pattern, 0, std::min(pattern.size(), length - out.size()));
  return out;
}

}  // namespace wsfuzz
