#include "receive/sender_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using wsengine::SenderCache;

sockaddr_storage ipv4(std::vector<unsigned char> bytes, unsigned short port) {
  sockaddr_storage storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  std::memcpy(&v4->sin_addr, bytes.data(), 4);
  return storage;
}

// An IPv6 address whose first two bytes are `high` and whose last byte is `low`.
sockaddr_storage ipv6(unsigned short high, unsigned char low, unsigned short port) {
  sockaddr_storage storage{};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  unsigned char bytes[16] = {};
  bytes[0] = static_cast<unsigned char>(high >> 8);
  bytes[1] = static_cast<unsigned char>(high & 0xff);
  bytes[15] = low;
  std::memcpy(&v6->sin6_addr, bytes, sizeof bytes);
  return storage;
}

const sockaddr* raw(const sockaddr_storage& storage) {
  return reinterpret_cast<const sockaddr*>(&storage);
}

struct Sender {
  sockaddr_storage address;
  std::string text;
};

std::vector<Sender> senders() {
  return {{ipv4({127, 0, 0, 1}, 5514), "127.0.0.1:5514"},
          {ipv4({0, 0, 0, 0}, 0), "0.0.0.0:0"},
          {ipv4({255, 255, 255, 255}, 65535), "255.255.255.255:65535"},
          {ipv4({10, 20, 30, 40}, 9), "10.20.30.40:9"},
          {ipv4({127, 0, 0, 1}, 5515), "127.0.0.1:5515"},
          {ipv4({192, 168, 100, 7}, 40000), "192.168.100.7:40000"},
          {ipv4({1, 2, 3, 4}, 10), "1.2.3.4:10"},
          {ipv6(0, 1, 514), "[::1]:514"},
          {ipv6(0x2001, 0x17, 6514), "[2001::17]:6514"},
          {ipv4({172, 16, 0, 1}, 100), "172.16.0.1:100"},
          {ipv4({8, 8, 4, 4}, 53), "8.8.4.4:53"}};
}

TEST(SenderCacheTest, FormatsEachSenderAsAddressText) {
  SenderCache cache;
  for (const Sender& sender : senders()) {
    EXPECT_EQ(cache.text(raw(sender.address)), sender.text);
    EXPECT_EQ(wsengine::net::addressText(raw(sender.address)), sender.text);
  }
}

// Interleaved senders, fewer and more than the cache holds: every datagram
// gets its own sender's text, whether it was cached or replaced meanwhile.
TEST(SenderCacheTest, InterleavedSendersEachGetTheirOwnText) {
  const std::vector<Sender> all = senders();
  SenderCache cache;
  for (const std::size_t senderCount : {std::size_t{2}, std::size_t{4}, all.size()}) {
    for (int round = 0; round < 5; ++round) {
      for (std::size_t i = 0; i < senderCount; ++i) {
        const std::size_t pick = (i * 7 + static_cast<std::size_t>(round)) % senderCount;
        EXPECT_EQ(cache.text(raw(all[pick].address)), all[pick].text)
            << "senders " << senderCount << ", round " << round;
      }
    }
  }
  cache.clear();
  EXPECT_EQ(cache.text(raw(all[3].address)), all[3].text);
}

}  // namespace
