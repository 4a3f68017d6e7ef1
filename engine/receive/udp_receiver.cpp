#include "receive/udp_receiver.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "receive/message_trim.h"

namespace wsengine {
namespace {

// Big enough for any datagram, so none is ever cut.
constexpr std::size_t kBufferSize = 65536;
#if defined(__linux__)
// As many datagrams per recvmmsg as the floor takes; only the pages a
// datagram fills are ever touched.
constexpr unsigned kBatch = 256;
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
  record_.sender = senders_.text(from);
  const std::string_view message = trimTerminator(std::string_view(data, size));
  record_.message.assign(message.data(), message.size());
  context_.sink->accept(record_);
}

// Out of memory for its buffers the thread ends (the run's exit code says so);
// for one datagram, that datagram is dropped and receiving goes on.
void UdpReceiver::run() noexcept try {
  bool shortOfMemory = false;
  auto deliver = [&](const char* data, std::size_t size, const sockaddr* from) {
    try {
      deliverDatagram(data, size, from);
      shortOfMemory = false;
    } catch (const std::bad_alloc&) {
      if (!shortOfMemory) {
        context_.report->report(Severity::Error, "out of memory: UDP datagrams dropped");
      }
      shortOfMemory = true;
    }
  };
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
  // Left uninitialised: a buffer's pages are touched only when a datagram fills them.
  const std::unique_ptr<char[]> storage(new char[std::size_t{kBatch} * kBufferSize]);
  std::vector<mmsghdr> messages(kBatch);
  std::vector<iovec> vectors(kBatch);
  std::vector<sockaddr_storage> senders(kBatch);
  for (unsigned i = 0; i < kBatch; ++i) {
    vectors[i].iov_base = storage.get() + std::size_t{i} * kBufferSize;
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
        deliver(static_cast<const char*>(vectors[i].iov_base), messages[i].msg_len,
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
      deliver(storage.data(), static_cast<std::size_t>(count),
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
    if (context_.failUdpReceive) {
      context_.report->report(Severity::Error, socket_.boundText() + ": fault injected");
      if (context_.onFailure) {
        context_.onFailure(ReceiveFailure::UdpSocketFailed, "fault injected");
      }
      return;
    }
    if (net::pollSockets(entries, 2, -1) < 0) {
      fail(net::lastError());
      return;
    }
  }
} catch (const std::bad_alloc&) {
  context_.report->report(Severity::Error, "UDP receive thread ended: out of memory");
  try {
    if (context_.onFailure) context_.onFailure(ReceiveFailure::UdpSocketFailed, "out of memory");
  } catch (...) {
    // The report above has said it.
  }
}

}  // namespace wsengine
