#include "receive/udp_receiver.h"

#include <cstring>
#include <memory>
#include <vector>

#include "receive/message_trim.h"

namespace wsengine {
namespace {

// Big enough for any datagram, so none is ever cut.
constexpr std::size_t kBufferSize = 65536;
#if defined(__linux__)
constexpr unsigned kBatch = 32;
#endif

}  // namespace

UdpReceiver::UdpReceiver(const ListenSocket& socket, ReceiveContext& context,
                         const Waker& stopWaker)
    : socket_(socket), context_(context), stopWaker_(stopWaker) {}

void UdpReceiver::start() {
  thread_ = std::thread([this] { run(); });
}

void UdpReceiver::join() {
  if (thread_.joinable()) thread_.join();
}

void UdpReceiver::deliverDatagram(const char* data, std::size_t size, const sockaddr* from) {
  const std::size_t keyLength =
      from->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  const char* key = reinterpret_cast<const char*>(from);
  // Most traffic comes from few senders: format the address only when it changes.
  if (lastSenderKey_.size() != keyLength ||
      std::memcmp(lastSenderKey_.data(), key, keyLength) != 0) {
    lastSenderKey_.assign(key, keyLength);
    record_.sender = net::addressText(from);
  }
  const std::string_view message = trimTerminator(std::string_view(data, size));
  record_.message.assign(message.data(), message.size());
  context_.sink->accept(record_);
}

void UdpReceiver::run() noexcept {
  const net::SocketHandle handle = socket_.handle();
  net::PollEntry entries[2] = {};
  entries[0].fd = handle;
  entries[0].events = POLLIN;
  entries[1].fd = stopWaker_.handle();
  entries[1].events = POLLIN;
  std::chrono::steady_clock::time_point drainUntil{};
  bool draining = false;
  auto fail = [&](int error) {
    const std::string why = socket_.boundText() + ": receive failed: " + net::errorText(error);
    context_.report->report(Severity::Error, why);
    if (context_.onFailure) context_.onFailure(ReceiveFailure::UdpSocketFailed, why);
  };

#if defined(__linux__)
  std::vector<char> storage(kBatch * kBufferSize);
  std::vector<mmsghdr> messages(kBatch);
  std::vector<iovec> vectors(kBatch);
  std::vector<sockaddr_storage> senders(kBatch);
  for (unsigned i = 0; i < kBatch; ++i) {
    vectors[i].iov_base = storage.data() + i * kBufferSize;
    vectors[i].iov_len = kBufferSize;
  }
#else
  std::vector<char> storage(kBufferSize);
  sockaddr_storage sender{};
#endif

  for (;;) {
    if (!draining && context_.stopping.load(std::memory_order_acquire)) {
      draining = true;
      drainUntil = std::chrono::steady_clock::now() + context_.stopDrain;
    }
    if (draining && std::chrono::steady_clock::now() >= drainUntil) return;
#if defined(__linux__)
    for (unsigned i = 0; i < kBatch; ++i) {
      messages[i].msg_hdr = msghdr{};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    }
    const int count = ::recvmmsg(handle, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (count > 0) {
      record_.received = std::chrono::system_clock::now();
      for (int i = 0; i < count; ++i) {
        deliverDatagram(static_cast<const char*>(vectors[i].iov_base), messages[i].msg_len,
                        reinterpret_cast<const sockaddr*>(&senders[i]));
      }
      received_.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
      continue;
    }
#else
    socklen_t senderLength = sizeof sender;
    const int count = ::recvfrom(handle, storage.data(), static_cast<int>(storage.size()), 0,
                                 reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (count >= 0) {
      record_.received = std::chrono::system_clock::now();
      deliverDatagram(storage.data(), static_cast<std::size_t>(count),
                      reinterpret_cast<const sockaddr*>(&sender));
      received_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
#endif
    const int error = net::lastError();
    if (!net::isTransient(error)) {
      fail(error);
      return;
    }
#if defined(_WIN32)
    if (error != WSAEWOULDBLOCK) continue;
#else
    if (error != EAGAIN && error != EWOULDBLOCK) continue;
#endif
    // Nothing queued: a stop in progress is done, otherwise wait.
    if (draining) return;
    if (net::pollSockets(entries, 2, -1) < 0) {
      fail(net::lastError());
      return;
    }
  }
}

}  // namespace wsengine
