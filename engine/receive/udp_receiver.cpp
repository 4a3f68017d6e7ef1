#include "receive/udp_receiver.h"

#include <new>
#include <optional>
#include <string>

#include "receive/message_trim.h"

namespace wsengine {

UdpReceiver::UdpReceiver(const ListenSocket& socket, ReceiveContext& context,
                         const Waker& stopWaker)
    : socket_(socket), context_(context), stopWaker_(stopWaker) {}

void UdpReceiver::start() {
  thread_ = context_.env->startThread(ThreadRole::UdpReceive, [this] { run(); });
}

void UdpReceiver::join() {
  if (thread_.joinable()) context_.env->joinThread(ThreadRole::UdpReceive, thread_);
}

// Out of memory for its buffers the thread ends (the run's exit code says so);
// for one datagram, that datagram is dropped and receiving goes on.
void UdpReceiver::run() noexcept try {
  net::DatagramBatch batch;
  for (;;) {
    if (drainOver()) {
      endKernelDrops(true);
      return;
    }
    const int count = batch.receive(socket_.handle());
    if (count > 0) {
      noteKernelDrops(batch);
      deliverBatch(batch, count);
      continue;
    }
    const int error = net::lastError();
    if (!net::isTransient(error)) {
      reportFailure("receive failed: " + net::errorText(error));
      return;
    }
    if (!net::wouldBlock(error)) continue;
    // Nothing queued: a stop in progress is done, otherwise wait.
    if (draining_) {
      endKernelDrops(true);
      return;
    }
    if (!waitForDatagrams()) return;
  }
} catch (const std::bad_alloc&) {
  receiveThreadEnded(context_, ReceiveFailure::UdpSocketFailed, socket_.boundText(),
                     "out of memory");
}

bool UdpReceiver::drainOver() {
  if (!draining_ && context_.stopping.load(std::memory_order_acquire)) {
    draining_ = true;
    drainUntil_ = std::chrono::steady_clock::now() + context_.stopDrain;
  }
  return draining_ && std::chrono::steady_clock::now() >= drainUntil_;
}

void UdpReceiver::deliverBatch(const net::DatagramBatch& batch, int count) {
  const auto wanted = static_cast<std::size_t>(count);
  // Grows to the largest batch once; out of memory here the thread ends, as
  // for its buffers.
  if (records_.size() < wanted) records_.resize(wanted);
  const auto received = std::chrono::system_clock::now();
  std::size_t made = 0;
  for (std::size_t i = 0; i < wanted; ++i) {
    Record& record = records_[made];
    record.received = received;
    if (makeRecord(batch[i], record)) ++made;
  }
  context_.sink->acceptBatch(records_.data(), made);
  received_.fetch_add(wanted, std::memory_order_relaxed);
}

void UdpReceiver::noteKernelDrops(const net::DatagramBatch& batch) {
  const std::optional<std::uint32_t> total = batch.socketDrops();
  if (!total) return;
  // The kernel's count wraps at 2^32; so does the difference.
  const std::uint32_t grown = *total - socket_.dropsSeen();
  socket_.sawDrops(*total);
  if (grown == 0) {
    // A datagram queued after the last drop, with none since: there is room again.
    endKernelDrops(false);
    return;
  }
  const std::uint64_t before = droppedByKernel_.fetch_add(grown, std::memory_order_relaxed);
  if (!kernelDrops_.begin(before)) return;
  try {
    context_.report->report(Severity::Warning,
                            socket_.boundText() + ": receive buffer full: the kernel dropped " +
                                std::to_string(grown) +
                                " datagrams; the count is reported when it has room again");
  } catch (const std::bad_alloc&) {
    context_.report->report(Severity::Warning, "UDP receive buffer full: datagrams dropped");
  }
}

void UdpReceiver::endKernelDrops(bool atStop) {
  if (!kernelDrops_.active()) return;
  const std::uint64_t dropped =
      droppedByKernel_.load(std::memory_order_relaxed) - kernelDrops_.facts();
  kernelDrops_.end();
  try {
    const char* when =
        atStop ? ": receive buffer full until stop" : ": receive buffer has room again";
    context_.report->report(Severity::Warning, socket_.boundText() + when +
                                                   ": the kernel dropped " +
                                                   std::to_string(dropped) + " datagrams in all");
  } catch (const std::bad_alloc&) {
    context_.report->report(Severity::Warning, "UDP receive buffer full: datagrams dropped");
  }
}

bool UdpReceiver::makeRecord(const net::Datagram& datagram, Record& record) {
  try {
    record.sender = senders_.text(datagram.from);
    const std::string_view message = trimTerminator(std::string_view(datagram.data, datagram.size));
    record.message.assign(message.data(), message.size());
    shortOfMemory_.end();
    return true;
  } catch (const std::bad_alloc&) {
    if (shortOfMemory_.begin()) {
      context_.report->report(Severity::Error, "out of memory: UDP datagrams dropped");
    }
    return false;
  }
}

bool UdpReceiver::waitForDatagrams() {
  net::PollEntry entries[2] = {};
  entries[0].fd = socket_.handle();
  entries[0].events = POLLIN;
  entries[1].fd = stopWaker_.handle();
  entries[1].events = POLLIN;
  std::string why;
  if (context_.env->waitForSockets(ThreadRole::UdpReceive, entries, 2, -1, why) >= 0) return true;
  reportFailure("receive wait failed: " + why);
  return false;
}

void UdpReceiver::reportFailure(const std::string& why) {
  receiveThreadEnded(context_, ReceiveFailure::UdpSocketFailed, socket_.boundText(), why);
}

}  // namespace wsengine
