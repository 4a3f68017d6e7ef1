#include "receive/accept_thread.h"

#include <algorithm>
#include <new>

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
      if (net::wouldBlock(error)) return true;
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
    try {
      least->adopt(socket, net::addressText(reinterpret_cast<const sockaddr*>(&peer)));
    } catch (const std::bad_alloc&) {
      context_.report->report(Severity::Error, "out of memory: a TCP connection closed");
      net::closeSocket(socket);
    }
  }
  return true;
}

// Out of memory for its own state the thread ends (the run's exit code says so).
void AcceptThread::run() noexcept try {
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
    if (context_.failAcceptWait || net::pollSockets(entries.data(), entries.size(), -1) < 0) {
      const std::string why =
          "accept wait failed: " + (context_.failAcceptWait ? std::string("fault injected")
                                                            : net::errorText(net::lastError()));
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
} catch (const std::bad_alloc&) {
  context_.report->report(Severity::Error, "TCP accept thread ended: out of memory");
  try {
    if (context_.onFailure) context_.onFailure(ReceiveFailure::AcceptFailed, "out of memory");
  } catch (...) {
    // The report above has said it.
  }
}

}  // namespace wsengine
