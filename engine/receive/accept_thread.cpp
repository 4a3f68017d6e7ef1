#include "receive/accept_thread.h"

#include <algorithm>
#include <new>

namespace wsengine {
namespace {

// Accepts per listener per wake-up, so that one busy port cannot starve another.
constexpr int kAcceptsPerTurn = 64;
constexpr auto kShortageBackoff = std::chrono::milliseconds(100);

}  // namespace

AcceptThread::AcceptThread(std::vector<const ListenSocket*> listeners,
                           std::vector<ConnectionWorker*> workers, ReceiveContext& context,
                           const Waker& stopWaker)
    : listeners_(std::move(listeners)),
      workers_(std::move(workers)),
      context_(context),
      stopWaker_(stopWaker) {
  for (const ListenSocket* listener : listeners_) {
    listenText_ += (listenText_.empty() ? "" : ",") + listener->boundText();
  }
}

void AcceptThread::start() {
  thread_ = context_.env->startThread(ThreadRole::Accept, [this] { run(); });
}

void AcceptThread::join() {
  if (thread_.joinable()) context_.env->joinThread(ThreadRole::Accept, thread_);
}

bool AcceptThread::acceptFrom(const ListenSocket& listener) {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    net::Address peer;
    int error = 0;
    const net::SocketHandle socket = context_.env->acceptConnection(listener.handle(), peer, error);
    if (socket == net::kInvalidSocket) {
      if (net::wouldBlock(error)) return true;
      if (net::outOfDescriptors(error)) {
        if (descriptorShortage_.begin()) {
          context_.report->report(Severity::Warning, listener.boundText() +
                                                         ": cannot accept a connection: " +
                                                         net::errorText(error) + "; retrying");
        }
        std::this_thread::sleep_for(kShortageBackoff);
        return true;
      }
      // An error of the connection being taken, not of the listener.
      if (net::retryAccept(error)) continue;
      receiveThreadEnded(context_, ReceiveFailure::AcceptFailed, listenText_,
                         "accept failed on " + listener.boundText() + ": " + net::errorText(error));
      return false;
    }
    if (descriptorShortage_.end()) {
      context_.report->report(Severity::Info, listener.boundText() + ": accepting again");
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
      least->adopt(socket, peer.text(), listener.address());
    } catch (const std::bad_alloc&) {
      context_.report->report(Severity::Error, "out of memory: a TCP connection closed");
      net::closeSocket(socket);
    }
  }
  return true;
}

// Out of memory for its own state the thread ends (the run's exit code says so).
void AcceptThread::run() noexcept try {
  std::vector<net::PollEntry> entries = waitEntries();
  for (;;) {
    if (stopping()) return acceptWaiting();
    if (!waitForConnections(entries)) return;
    if (stopping()) return acceptWaiting();
    if (!acceptReady(entries)) return;
  }
} catch (const std::bad_alloc&) {
  receiveThreadEnded(context_, ReceiveFailure::AcceptFailed, listenText_, "out of memory");
}

bool AcceptThread::stopping() const { return context_.stopping.load(std::memory_order_acquire); }

std::vector<net::PollEntry> AcceptThread::waitEntries() const {
  std::vector<net::PollEntry> entries(listeners_.size() + 1);
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    entries[i].fd = listeners_[i]->handle();
    entries[i].events = POLLIN;
  }
  entries.back().fd = stopWaker_.handle();
  entries.back().events = POLLIN;
  return entries;
}

bool AcceptThread::waitForConnections(std::vector<net::PollEntry>& entries) {
  for (auto& entry : entries) entry.revents = 0;
  std::string why;
  if (context_.env->waitForSockets(ThreadRole::Accept, entries.data(), entries.size(), -1, why) >=
      0) {
    return true;
  }
  receiveThreadEnded(context_, ReceiveFailure::AcceptFailed, listenText_,
                     "accept wait failed: " + why);
  return false;
}

bool AcceptThread::acceptReady(const std::vector<net::PollEntry>& entries) {
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    if (entries[i].revents == 0) continue;
    if (!acceptFrom(*listeners_[i])) return false;
  }
  return true;
}

void AcceptThread::acceptWaiting() {
  for (const ListenSocket* listener : listeners_) acceptFrom(*listener);
}

}  // namespace wsengine
