#include "receive/sender_cache.h"

#include <cstring>

namespace wsengine {

namespace {

std::size_t keyLength(const sockaddr* from) {
  return from->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool matches(const sockaddr_storage& key, std::size_t length, const sockaddr* from,
             std::size_t fromLength) {
  return length == fromLength && std::memcmp(&key, from, fromLength) == 0;
}

}  // namespace

const std::string& SenderCache::text(const sockaddr* from) {
  const std::size_t length = keyLength(from);
  if (matches(entries_[last_].key, entries_[last_].length, from, length)) {
    return entries_[last_].text;
  }
  for (std::size_t i = 0; i < kEntries; ++i) {
    if (matches(entries_[i].key, entries_[i].length, from, length)) {
      last_ = i;
      return entries_[i].text;
    }
  }
  Entry& entry = entries_[victim_];
  entry.length = 0;  // unused until its text is in place (addressText may throw)
  entry.text = net::addressText(from);
  std::memcpy(&entry.key, from, length);
  entry.length = length;
  last_ = victim_;
  victim_ = (victim_ + 1) % kEntries;
  return entry.text;
}

void SenderCache::clear() {
  for (Entry& entry : entries_) entry.length = 0;
}

}  // namespace wsengine
