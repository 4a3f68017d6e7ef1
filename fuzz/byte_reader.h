// Reads a fuzzer's input as a stream of choices; past its end every read
// yields zeros, so any input is a whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wsfuzz {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return offset_ >= size_; }
  std::uint8_t byte();
  std::uint16_t u16();
  std::int32_t i32();
  // A text of `length` bytes: the next up to 16 input bytes, repeated (so a
  // short input still makes a value of 64 KiB); "%" when the input is spent.
  std::string text(std::size_t length);

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace wsfuzz
