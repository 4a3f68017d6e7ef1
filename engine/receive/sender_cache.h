// The text of a datagram's sender ("ADDRESS:PORT", as net::addressText gives
// it) for the last few senders, keyed by the raw socket address, so that
// traffic from a handful of senders whose datagrams interleave formats each
// address once. Not safe for concurrent use: one per receive thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "sockets/socket_address.h"

namespace wsengine {

class SenderCache {
 public:
  // The text of `from`; the reference stays valid until the next call or clear().
  const std::string& text(const sockaddr* from);
  // Forgets every sender.
  void clear();

 private:
  struct Entry {
    sockaddr_storage key{};
    std::size_t length = 0;  // 0: unused
    std::string text;
  };
  static constexpr std::size_t kEntries = 8;

  std::array<Entry, kEntries> entries_{};
  std::size_t last_ = 0;    // the entry found last, looked at first
  std::size_t victim_ = 0;  // the next entry to replace, round robin
};

}  // namespace wsengine
