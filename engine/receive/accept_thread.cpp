#include "receive/accept_thread.h"

#include <algorithm>

namespace wsengine {
namespace {

// Accepts per listener per wake-up, so that one busy port cannot starve another.
constexpr int kAcceptsPerTurn = 64;
constexpr auto kShortageBackoff = std::chrono::milliseconds(100);

bool outOfDescriptors(int error) {
#if defined(_WIN32)
  return error == WSAEMFILE || error == WSAENOBUFS;
#else
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
#endif
}

bool wouldBlock(int error) {
#if defined(_WIN32)
  return error == WSAEWOULDBLOCK;
#else
  return error == EAGAIN || error == EWOULDBLOCK;
#endif
}

}  // namespace

AcceptThread::AcceptThread(std::vector<const ListenSocket*> listeners,
                           std::vector<ConnectionWorker*> workers, ReceiveContext& context,
                           const Waker& stopWaker)
    : listeners_(std::move(listeners)),
      workers_(std::move(workers)),
      context_(context),
      stopWaker_(stopWaker) {}

void AcceptThread::start() {
  thread_ = std::thread([this] { run(); });
}

void AcceptThread::join() {
  if (thread_.joinable()) thread_.join();
}

bool AcceptThread::acceptFrom(const ListenSocket& listener) {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const net::SocketHandle socket =
        ::accept(listener.handle(), reinterpret_cast<sockaddr*>(&peer), &length);
    if (socket == net::kInvalidSocket) {
      const int error = net::lastError();
      if (wouldBlock(error)) return true;
      if (outOfDescriptors(error)) {
        if (!shortReported_) {
          context_.report->report(Severity::Warning, listener.boundText() +
                                                         ": cannot accept a connection: " +
                                                         net::errorText(error) + "; retrying");
          shortReported_ = true;
        }
        std::this_thread::sleep_for(kShortageBackoff);
        return true;
      }
      if (net::isTransient(error)) continue;
      const std::string why = listener.boundText() + ": accept failed: " + net::errorText(error);
      context_.report->report(Severity::Error, why);
      if (context_.onFailure) context_.onFailure(ReceiveFailure::AcceptFailed, why);
      return false;
    }
    if (shortReported_) {
      context_.report->report(Severity::Info, listener.boundText() + ": accepting again");
      shortReported_ = false;
    }
    if (!net::setNonBlocking(socket)) {
      net::closeSocket(socket);
      continue;
    }
    accepted_.fetch_add(1, std::memory_order_relaxed);
    ConnectionWorker* least = *std::min_element(
        workers_.begin(), workers_.end(), [](const ConnectionWorker* a, const ConnectionWorker* b) {
          return a->connections() < b->connections();
        });
    least->adopt(socket, net::addressText(reinterpret_cast<const sockaddr*>(&peer)));
  }
  return true;
}

void AcceptThread::run() noexcept {
  std::vector<net::PollEntry> entries(listeners_.size() + 1);
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    entries[i].fd = listeners_[i]->handle();
    entries[i].events = POLLIN;
  }
  entries.back().fd = stopWaker_.handle();
  entries.back().events = POLLIN;
  auto takeWaiting = [this] {
    for (const ListenSocket* listener : listeners_) acceptFrom(*listener);
  };
  for (;;) {
    if (context_.stopping.load(std::memory_order_acquire)) return takeWaiting();
    for (auto& entry : entries) entry.revents = 0;
    if (net::pollSockets(entries.data(), entries.size(), -1) < 0) {
      const std::string why = "accept wait failed: " + net::errorText(net::lastError());
      context_.report->report(Severity::Error, why);
      if (context_.onFailure) context_.onFailure(ReceiveFailure::AcceptFailed, why);
      return;
    }
    if (context_.stopping.load(std::memory_order_acquire)) return takeWaiting();
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (entries[i].revents == 0) continue;
      if (!acceptFrom(*listeners_[i])) return;
    }
  }
}

}  // namespace wsengine
