#include "forward/record_queue.h"

#include <cstring>
#include <utility>

namespace wsengine {

namespace {

// Large enough that one take() carries many messages, small enough that a
// chunk in flight is a small part of the default byte bound.
constexpr std::size_t kChunkBytes = std::size_t{256} * 1024;
constexpr std::size_t kSpareChunks = 4;
constexpr std::size_t kHeader = sizeof(std::uint32_t);

std::uint32_t entryLength(const std::string& data, std::size_t at) {
  std::uint32_t length = 0;
  std::memcpy(&length, data.data() + at, kHeader);
  return length;
}

}  // namespace

std::string_view MessageBatch::front() const {
  return std::string_view(data_).substr(next_ + kHeader, entryLength(data_, next_));
}

std::size_t MessageBatch::peek(std::string_view* out, std::size_t max) const {
  std::size_t filled = 0;
  for (std::size_t at = next_; filled < max && at < data_.size(); ++filled) {
    const std::uint32_t length = entryLength(data_, at);
    out[filled] = std::string_view(data_).substr(at + kHeader, length);
    at += kHeader + length;
  }
  return filled;
}

void MessageBatch::popFront() {
  const std::uint32_t length = entryLength(data_, next_);
  next_ += kHeader + length;
  --count_;
  bytes_ -= kHeader + length;
}

RecordQueue::RecordQueue(std::size_t maxRecords, std::size_t maxBytes)
    : maxRecords_(maxRecords < 1 ? 1 : maxRecords), maxBytes_(maxBytes < 1 ? 1 : maxBytes) {}

std::size_t RecordQueue::push(std::string_view message) {
  const std::size_t entry = kHeader + message.size();
  if (entry > maxBytes_ || message.size() > UINT32_MAX) return 1;
  if (chunks_.empty() || chunks_.back().data_.size() + entry > chunks_.back().data_.capacity()) {
    if (!chunks_.empty()) {
      // The full chunk's unused end stays allocated until the chunk is sent.
      MessageBatch& full = chunks_.back();
      full.slack_ = full.data_.capacity() - full.data_.size();
      bytes_ += full.slack_;
    }
    MessageBatch chunk;
    if (!spare_.empty()) {
      chunk.data_ = std::move(spare_.back());
      spare_.pop_back();
      chunk.data_.clear();
    }
    chunk.data_.reserve(entry > kChunkBytes ? entry : kChunkBytes);
    chunks_.push_back(std::move(chunk));
  }
  MessageBatch& back = chunks_.back();
  const auto length = static_cast<std::uint32_t>(message.size());
  char header[kHeader];
  std::memcpy(header, &length, kHeader);
  back.data_.append(header, kHeader);
  back.data_.append(message.data(), message.size());
  ++back.count_;
  back.bytes_ += entry;
  ++records_;
  bytes_ += entry;
  return dropOverflow();
}

MessageBatch RecordQueue::take() {
  if (chunks_.empty()) return {};
  MessageBatch batch = std::move(chunks_.front());
  chunks_.pop_front();
  records_ -= batch.count_;
  bytes_ -= batch.bytes_ + batch.slack_;
  return batch;
}

std::size_t RecordQueue::putBack(MessageBatch&& batch) {
  if (batch.empty()) {
    recycle(std::move(batch));
    return 0;
  }
  records_ += batch.count_;
  bytes_ += batch.bytes_ + batch.slack_;
  chunks_.push_front(std::move(batch));
  return dropOverflow();
}

void RecordQueue::recycle(MessageBatch&& batch) {
  if (spare_.size() < kSpareChunks && batch.data_.capacity() <= 2 * kChunkBytes) {
    spare_.push_back(std::move(batch.data_));
  }
}

std::size_t RecordQueue::dropOverflow() {
  static_assert(kOverflowPolicy == OverflowPolicy::OverrunOldest);
  std::size_t dropped = 0;
  while (records_ > maxRecords_ || bytes_ > maxBytes_) {
    MessageBatch& oldest = chunks_.front();
    const std::size_t length = entryLength(oldest.data_, oldest.next_);
    oldest.popFront();
    --records_;
    bytes_ -= kHeader + length;
    ++dropped;
    if (oldest.empty()) {
      bytes_ -= oldest.slack_;
      recycle(std::move(oldest));
      chunks_.pop_front();
    }
  }
  return dropped;
}

}  // namespace wsengine
