#include "receive/accept_thread.h"

#include <algorithm>
#include <new>

#include "receive/process_resources.h"

namespace wsengine {
namespace {

// Accepts per listener per wake-up, so that one busy port cannot starve another.
constexpr int kAcceptsPerTurn = 64;
constexpr auto kShortageBackoff = std::chrono::milliseconds(100);
constexpr auto kGiveWayWait = std::chrono::milliseconds(5);
// Descriptors kept free of connections below the process's limit, for the
// files, the forwarder and the host (at most a quarter of the limit).
constexpr std::size_t kDescriptorHeadroom = 64;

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

AcceptThread::~AcceptThread() { net::closeSocket(reserve_); }

void AcceptThread::keepReserve() {
  if (reserve_ == net::kInvalidSocket) reserve_ = net::openSocket(AF_INET, SOCK_DGRAM);
}

bool AcceptThread::acceptFrom(const ListenSocket& listener) {
  keepReserve();
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    net::Address peer;
    int error = 0;
    const net::SocketHandle socket = context_.env->acceptConnection(listener.handle(), peer, error);
    if (socket == net::kInvalidSocket) {
      if (net::wouldBlock(error)) return true;
      if (net::outOfDescriptors(error)) {
        if (acceptWithReserve(listener, error)) continue;
        if (net::wouldBlock(error)) return true;
        // A connection is giving way to a newcomer: its descriptor comes back soon.
        if (context_.connectionTable->shedAsked()) {
          std::this_thread::sleep_for(kGiveWayWait);
          return true;
        }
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
    const bool nearCeiling =
        descriptorCeiling_ > 0 && context_.connectionTable->total() >= descriptorCeiling_;
    admit(listener, socket, peer, nearCeiling);
  }
  return true;
}

bool AcceptThread::acceptWithReserve(const ListenSocket& listener, int& error) {
  if (reserve_ == net::kInvalidSocket) return false;
  net::closeSocket(reserve_);
  reserve_ = net::kInvalidSocket;
  net::Address peer;
  const net::SocketHandle socket = context_.env->acceptConnection(listener.handle(), peer, error);
  if (socket == net::kInvalidSocket) {
    keepReserve();
    return false;
  }
  admit(listener, socket, peer, true);
  // Takes the descriptor back once a connection that gave way has closed.
  keepReserve();
  return true;
}

void AcceptThread::admit(const ListenSocket& listener, net::SocketHandle socket,
                         const net::Address& peer, bool shortOfRoom) {
  const std::string peerText = peer.text();
  const std::string sender = senderOf(peerText);
  ConnectionTable& table = *context_.connectionTable;
  const ConnectionTable::Admission admission = table.admit(sender, shortOfRoom);
  if (admission.verdict == ConnectionTable::Verdict::OverSender ||
      admission.verdict == ConnectionTable::Verdict::OverTotal) {
    refuse(listener, socket, peerText, admission.verdict, shortOfRoom);
    return;
  }
  if (overPerSender_.active() && overPerSender_.facts() == sender) overPerSender_.end();
  if (!shortOfRoom && overInAll_.end()) {
    context_.report->report(Severity::Info,
                            listener.boundText() + ": accepting TCP connections again");
  }
  if (admission.verdict == ConnectionTable::Verdict::MadeRoom) {
    madeRoom_.fetch_add(1, std::memory_order_relaxed);
    if (makingRoom_.begin()) {
      context_.report->report(
          Severity::Warning,
          listener.boundText() + ": at the descriptor limit: the oldest connection of " +
              admission.busiest + ", the sender holding the most, gives way to " + peerText +
              "; more are counted until connections fall below the limit");
    }
    for (ConnectionWorker* worker : workers_) worker->wake();
  } else if (!shortOfRoom) {
    makingRoom_.end();
  }
  if (!net::setNonBlocking(socket)) {
    net::closeSocket(socket);
    table.release(sender);
    return;
  }
  accepted_.fetch_add(1, std::memory_order_relaxed);
  ConnectionWorker* least = *std::min_element(
      workers_.begin(), workers_.end(), [](const ConnectionWorker* a, const ConnectionWorker* b) {
        return a->connections() < b->connections();
      });
  try {
    least->adopt(socket, peerText, listener.address());
  } catch (const std::bad_alloc&) {
    context_.report->report(Severity::Error, "out of memory: a TCP connection closed");
    net::closeSocket(socket);
    table.release(sender);
  }
}

void AcceptThread::refuse(const ListenSocket& listener, net::SocketHandle socket,
                          const std::string& peer, ConnectionTable::Verdict verdict,
                          bool shortOfRoom) {
  net::closeSocket(socket);
  if (verdict == ConnectionTable::Verdict::OverSender) {
    refusedPerSender_.fetch_add(1, std::memory_order_relaxed);
    const std::string sender = senderOf(peer);
    // Another sender's episode ends once that sender is below the limit.
    if (overPerSender_.active() && overPerSender_.facts() != sender &&
        context_.connectionTable->of(overPerSender_.facts()) <
            context_.connectionTable->maxPerSender()) {
      overPerSender_.end();
    }
    if (overPerSender_.begin(sender)) {
      context_.report->report(
          Severity::Warning,
          listener.boundText() + ": " + sender + " has " +
              std::to_string(context_.connectionTable->of(sender)) +
              " TCP connections, as many as one sender may: a new one closed at once; more are "
              "counted until it is below the limit");
    }
    return;
  }
  refusedInAll_.fetch_add(1, std::memory_order_relaxed);
  if (!overInAll_.begin()) return;
  const std::string served = std::to_string(context_.connectionTable->total());
  context_.report->report(
      Severity::Warning,
      listener.boundText() + ": " + served +
          (shortOfRoom ? " TCP connections served at the descriptor limit: the one from " + peer +
                             ", whose sender holds as many as any, closed at once"
                       : " TCP connections served, no room for more: the one from " + peer +
                             " closed at once") +
          "; more are counted until there is room");
}

// Out of memory for its own state the thread ends (the run's exit code says so).
void AcceptThread::run() noexcept try {
  const std::size_t limit = descriptorLimit();
  if (limit > 0) descriptorCeiling_ = limit - std::min<std::size_t>(kDescriptorHeadroom, limit / 4);
  keepReserve();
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
