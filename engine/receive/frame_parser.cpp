#include "receive/frame_parser.h"

#include <cstring>

#include "receive/message_trim.h"

namespace wsengine {
namespace {

constexpr std::size_t kNotConsumed = std::string::npos;
// More digits than this cannot be a count below any maximum we accept.
constexpr std::size_t kMaxCountDigits = 9;
// An unfinished frame's buffer is shrunk when it is larger than this and at
// least four times what the frame needs.
constexpr std::size_t kSpareCapacity = 16384;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

FrameParser::FrameParser(std::size_t maxMessage) : maxMessage_(maxMessage) {}

std::size_t FrameParser::parse(const char* data, std::size_t size, Handler& handler) {
  std::size_t at = 0;
  while (at < size) {
    const char first = data[at];
    if (first >= '1' && first <= '9') {
      std::size_t length = 0;
      std::size_t i = at;
      while (i < size && isDigit(data[i]) && i - at < kMaxCountDigits + 1) {
        length = length * 10 + static_cast<std::size_t>(data[i] - '0');
        ++i;
      }
      if (i - at > kMaxCountDigits) {
        why_ = "octet count with more than " + std::to_string(kMaxCountDigits) + " digits";
        return kNotConsumed;
      }
      if (i == size) return at;  // the count goes on in the next read
      if (data[i] != ' ') {
        why_ = "octet count '" + std::string(data + at, i - at + 1) + "' is not a number";
        return kNotConsumed;
      }
      if (length > maxMessage_) {
        why_ = "octet count " + std::to_string(length) + " above the maximum message size " +
               std::to_string(maxMessage_);
        return kNotConsumed;
      }
      const std::size_t body = i + 1;
      if (size - body < length) return at;
      handler.onMessage(trimTerminator(std::string_view(data + body, length)));
      ++framesEnded_;
      at = body + length;
      continue;
    }
    const void* found = std::memchr(data + at, '\n', size - at);
    if (found == nullptr) {
      // A line of the largest size may still wait for the LF of its CR LF.
      const std::size_t lineBound = maxMessage_ + (data[size - 1] == '\r' ? 1 : 0);
      if (size - at > lineBound) {
        why_ = "line longer than the maximum message size " + std::to_string(maxMessage_);
        return kNotConsumed;
      }
      return at;
    }
    const std::size_t end = static_cast<const char*>(found) - data;
    std::string_view line(data + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > maxMessage_) {
      why_ = "line longer than the maximum message size " + std::to_string(maxMessage_);
      return kNotConsumed;
    }
    if (!line.empty()) handler.onMessage(line);
    ++framesEnded_;
    at = end + 1;
  }
  return at;
}

bool FrameParser::feed(const char* data, std::size_t size, Handler& handler) {
  if (failed_) return false;
  if (pending_.empty()) {
    const std::size_t used = parse(data, size, handler);
    if (used == kNotConsumed) {
      failed_ = true;
      return false;
    }
    pending_.assign(data + used, size - used);
    trimPending();
    return true;
  }
  pending_.append(data, size);
  const std::size_t used = parse(pending_.data(), pending_.size(), handler);
  if (used == kNotConsumed) {
    discard();
    return false;
  }
  pending_.erase(0, used);
  trimPending();
  return true;
}

void FrameParser::trimPending() {
  if (pending_.empty()) {
    std::string().swap(pending_);
  } else if (pending_.capacity() > kSpareCapacity && pending_.size() < pending_.capacity() / 4) {
    pending_.shrink_to_fit();
  }
}

void FrameParser::discard() {
  failed_ = true;
  std::string().swap(pending_);
}

bool FrameParser::finish(Handler& handler) {
  if (failed_) return false;
  if (pending_.empty()) return true;
  const char first = pending_.front();
  if (first >= '1' && first <= '9') {
    why_ = "connection ended inside an octet-counted frame (" + std::to_string(pending_.size()) +
           " bytes dropped)";
    discard();
    return false;
  }
  std::string_view line(pending_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.empty()) handler.onMessage(trimTerminator(line));
  ++framesEnded_;
  std::string().swap(pending_);
  return true;
}

}  // namespace wsengine
