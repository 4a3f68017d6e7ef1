#include "support/resetting_collector.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace wstest {

namespace {

// Linux doubles the value asked for and keeps at least 2304 bytes.
constexpr int kSmallestBuffer = 1;
constexpr int kPollSliceMs = 100;

}  // namespace

ResettingCollector::ResettingCollector() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("resetting collector: no socket");
  // Inherited by every accepted connection: it must be set before listen().
  const int small = kSmallestBuffer;
  ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("resetting collector: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

ResettingCollector::~ResettingCollector() {
  stop_.store(true);
  thread_.join();
  ::close(listener_);
}

void ResettingCollector::run() {
  while (!stop_.load()) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, kPollSliceMs) != 1) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Bytes have come in once it is readable: the sender's kernel holds the rest.
    pollfd data{connection, POLLIN, 0};
    for (int slice = 0; slice < 10 && !stop_.load(); ++slice) {
      if (::poll(&data, 1, kPollSliceMs) == 1) break;
    }
    int buffer = 0;
    socklen_t length = sizeof buffer;
    if (::getsockopt(connection, SOL_SOCKET, SO_RCVBUF, &buffer, &length) == 0 && buffer > 0 &&
        static_cast<std::size_t>(buffer) > largestBuffer_.load()) {
      largestBuffer_.store(static_cast<std::size_t>(buffer));
    }
    const linger reset{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(connection);
    resets_.fetch_add(1);
  }
}

}  // namespace wstest
