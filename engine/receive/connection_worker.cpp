#include "receive/connection_worker.h"

#include <algorithm>
#include <new>

#include "receive/frame_parser.h"
#include "receive/process_resources.h"
#include "sockets/streams.h"

namespace wsengine {
namespace {

constexpr std::size_t kReadSize = 65536;
// Reads per connection per wake-up, so that a fast sender cannot starve the rest.
constexpr int kReadsPerTurn = 4;
// While a sink holds the thread back, one small read per connection per turn,
// so that the records of one fast sender do not fill the room the others wait for.
constexpr std::size_t kHeldBackReadSize = 4096;
constexpr int kMaxWaitMs = 1000;
// A connection's record keeps at most this much of a message's buffer between messages.
constexpr std::size_t kKeptMessageCapacity = 4096;
// Freed bytes after which memory is handed back to the system.
constexpr std::size_t kReturnAfterFreed = std::size_t{4} << 20;
// Memory is handed back once more this long after, for the messages of the
// closed connections that the sinks free once they have written them.
constexpr auto kReturnAgainAfter = std::chrono::milliseconds(1000);

long long millisecondsLeft(std::chrono::milliseconds bound,
                           std::chrono::steady_clock::duration gone) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(bound - gone).count() + 1;
}

}  // namespace

struct ConnectionWorker::Connection final : FrameParser::Handler {
  Connection(net::SocketHandle s, std::string p, ListenAddress l, std::size_t maxMessage,
             ConnectionWorker& w)
      : socket(s),
        peer(std::move(p)),
        listener(std::move(l)),
        sender(senderOf(peer)),
        parser(maxMessage),
        worker(w) {
    record.sender = peer;
  }

  void onMessage(std::string_view message) override {
    record.message.assign(message.data(), message.size());
    if (!worker.context_.sink->acceptWaiting(record, worker.roomWait_)) {
      worker.droppedAtStop_.fetch_add(1, std::memory_order_relaxed);
    }
    // A large message's buffer is not kept for the connection's lifetime.
    if (record.message.capacity() > kKeptMessageCapacity) std::string().swap(record.message);
    ++delivered;
  }

  net::SocketHandle socket;
  std::string peer;
  // The address of the listener that accepted it, which a hand-over keeps.
  ListenAddress listener;
  // The peer's IP, its key in the connection table.
  std::string sender;
  FrameParser parser;
  ConnectionWorker& worker;
  Record record;
  std::uint64_t delivered = 0;
  std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
  // The worker's servingTime_ when lastData was taken.
  std::chrono::steady_clock::duration servingAtLastData{};
  // When the first byte of the unfinished frame came, and the worker's
  // servingTime_ then.
  std::chrono::steady_clock::time_point frameStart;
  std::chrono::steady_clock::duration servingAtFrameStart{};
  // The parser's held bytes as last taken into the sums.
  std::size_t held = 0;
  // tls:// connections: the session, whether its handshake goes on (and
  // since when, and the worker's servingTime_ then), and whether the session
  // waits for the socket to take bytes rather than bring them.
  std::unique_ptr<tls::Session> tls;
  bool handshaking = false;
  bool wantWrite = false;
  std::chrono::steady_clock::time_point handshakeStart;
  std::chrono::steady_clock::duration servingAtHandshakeStart{};
};

bool ConnectionWorker::startTls(Connection& connection) {
  std::string why = "no server certificate";
  if (context_.tlsServer) {
    connection.tls = tls::Session::server(*context_.tlsServer, connection.socket, why);
  }
  if (!connection.tls) {
    context_.report->report(Severity::Warning, listenText_ + ": no TLS session for " +
                                                   connection.peer + ": " + why +
                                                   "; connection closed");
    return false;
  }
  connection.handshaking = true;
  connection.handshakeStart = std::chrono::steady_clock::now();
  connection.servingAtHandshakeStart = servingTime_;
  return true;
}

long ConnectionWorker::readSome(Connection& connection, std::size_t size, ReadState& state,
                                std::string& why) {
  if (!connection.tls) {
    const long got = net::receiveSome(connection.socket, readBuffer_.data(), size);
    state = got > 0 ? ReadState::Data : ReadState::Closed;
    if (got < 0) {
      const int error = net::lastError();
      state = net::wouldBlock(error)    ? ReadState::Blocked
              : net::interrupted(error) ? ReadState::Interrupted
                                        : ReadState::Failed;
      if (state == ReadState::Failed) why = net::errorText(error);
    }
    return got;
  }
  tls::Session& session = *connection.tls;
  state = ReadState::Blocked;
  if (connection.handshaking) {
    const tls::Io io = session.handshake();
    connection.wantWrite = io == tls::Io::WantWrite;
    if (io == tls::Io::WantRead || io == tls::Io::WantWrite) return -1;
    if (io != tls::Io::Done) {
      context_.report->report(Severity::Warning,
                              listenText_ + ": TLS handshake with " + connection.peer +
                                  " refused: " + session.why() + "; connection closed");
      state = ReadState::Failed;
      return -1;
    }
    connection.handshaking = false;
  }
  std::size_t got = 0;
  const tls::Io io = session.read(readBuffer_.data(), size, got);
  connection.wantWrite = io == tls::Io::WantWrite;
  switch (io) {
    case tls::Io::Done:
      state = ReadState::Data;
      return static_cast<long>(got);
    case tls::Io::WantRead:
    case tls::Io::WantWrite:
      return -1;
    case tls::Io::Closed:
      state = ReadState::Closed;
      return 0;
    case tls::Io::Failed:
      break;
  }
  state = ReadState::Failed;
  why = session.why();
  return -1;
}

ConnectionWorker::ConnectionWorker(ReceiveContext& context, std::unique_ptr<Waker> waker,
                                   std::string listenText)
    : context_(context),
      waker_(std::move(waker)),
      listenText_(std::move(listenText)),
      readBuffer_(kReadSize) {}

ConnectionWorker::~ConnectionWorker() {
  for (auto& connection : connections_) {
    if (connection->socket != net::kInvalidSocket) net::closeSocket(connection->socket);
  }
}

void ConnectionWorker::start() {
  thread_ = context_.env->startThread(ThreadRole::Connection, [this] { run(); });
}

void ConnectionWorker::requestStop() noexcept {
  roomWait_.limitTo(std::chrono::steady_clock::now() + context_.stopDrain);
  stopping_.store(true, std::memory_order_release);
  waker_->notify();
}

void ConnectionWorker::requestHandOver() noexcept {
  handOver_.store(true, std::memory_order_release);
  requestStop();
}

void ConnectionWorker::join() {
  if (thread_.joinable()) context_.env->joinThread(ThreadRole::Connection, thread_);
}

void ConnectionWorker::adopt(net::SocketHandle socket, std::string peer,
                             const ListenAddress& listener) {
  {
    const MutexLock guard(adoptMutex_);
    adopted_.emplace_back(listener, listenText_, socket, std::move(peer), std::string());
  }
  connectionCount_.fetch_add(1, std::memory_order_relaxed);
  waker_->notify();
}

void ConnectionWorker::adoptParked(ParkedConnection connection) {
  {
    const MutexLock guard(adoptMutex_);
    adopted_.push_back(std::move(connection));
  }
  connectionCount_.fetch_add(1, std::memory_order_relaxed);
  waker_->notify();
}

std::vector<ParkedConnection> ConnectionWorker::releaseConnections() {
  std::vector<ParkedConnection> released;
  released.swap(parked_);
  return released;
}

void ConnectionWorker::takeAdopted() {
  std::vector<ParkedConnection> taken;
  {
    const MutexLock guard(adoptMutex_);
    taken.swap(adopted_);
  }
  for (ParkedConnection& adopted : taken) {
    try {
      connections_.push_back(std::make_unique<Connection>(
          net::kInvalidSocket, adopted.peer(), adopted.listener(), context_.maxMessage, *this));
    } catch (const std::bad_alloc&) {
      // `adopted` closes its socket as it goes.
      context_.report->report(Severity::Error, "out of memory: a TCP connection closed");
      context_.connectionTable->release(senderOf(adopted.peer()));
      connectionCount_.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    Connection& connection = *connections_.back();
    connection.socket = adopted.takeSocket();
    if (connection.listener.transport == Transport::Tls) {
      bool started = false;
      try {
        started = startTls(connection);
      } catch (const std::bad_alloc&) {
        context_.report->report(Severity::Error, "out of memory: a TCP connection closed");
      }
      if (!started) close(connection);
      continue;
    }
    if (adopted.unfinished().empty()) continue;
    bool keep = false;
    try {
      keep = takeUnfinished(connection, adopted.takeUnfinished());
    } catch (const std::bad_alloc&) {
      context_.report->report(Severity::Error, "out of memory: a TCP connection closed");
    }
    if (!keep) close(connection);
  }
}

bool ConnectionWorker::takeUnfinished(Connection& connection, const std::string& unfinished) {
  connection.record.received = std::chrono::system_clock::now();
  const std::uint64_t before = connection.delivered;
  const bool good = connection.parser.feed(unfinished.data(), unfinished.size(), connection);
  received_.fetch_add(connection.delivered - before, std::memory_order_relaxed);
  // The frame's silence and deadline run from its adoption: the time the
  // connection was parked is not the sender's.
  connection.lastData = std::chrono::steady_clock::now();
  connection.servingAtLastData = servingTime_;
  connection.frameStart = connection.lastData;
  connection.servingAtFrameStart = servingTime_;
  account(connection);
  if (good) return true;
  badFrames_.fetch_add(1, std::memory_order_relaxed);
  context_.report->report(Severity::Warning, listenText_ + ": bad frame from " + connection.peer +
                                                 ": " + connection.parser.why() +
                                                 "; connection closed");
  return false;
}

void ConnectionWorker::park(Connection& connection) {
  // The copies first: should one fail, the connection still holds its frame.
  ListenAddress listener = connection.listener;
  std::string where = listenText_;
  std::string peer = connection.peer;
  parked_.emplace_back(std::move(listener), std::move(where), connection.socket, std::move(peer),
                       connection.parser.takeUnfinished());
  connection.socket = net::kInvalidSocket;
  account(connection);
  context_.connectionTable->release(connection.sender);
  connectionCount_.fetch_sub(1, std::memory_order_relaxed);
}

void ConnectionWorker::close(Connection& connection) {
  if (connection.socket == net::kInvalidSocket) return;
  if (connection.tls) {
    connection.tls->shutdown();
    connection.tls.reset();
  }
  net::closeSocket(connection.socket);
  connection.socket = net::kInvalidSocket;
  freedSinceReturn_ += connection.parser.heldBytes() + connection.record.message.capacity();
  connection.parser.discard();
  account(connection);
  std::string().swap(connection.record.message);
  context_.connectionTable->release(connection.sender);
  connectionCount_.fetch_sub(1, std::memory_order_relaxed);
}

void ConnectionWorker::account(Connection& connection) {
  const std::size_t now = connection.parser.heldBytes();
  if (now == connection.held) return;
  held_ = held_ + now - connection.held;
  context_.connectionTable->addHeld(static_cast<std::int64_t>(now) -
                                    static_cast<std::int64_t>(connection.held));
  connection.held = now;
}

bool ConnectionWorker::keepWithinBudget(Connection& current) {
  const std::size_t share =
      context_.heldBudget / static_cast<std::size_t>(std::max(1, context_.connectionThreads));
  while (held_ > share) {
    Connection* most = &current;
    for (auto& connection : connections_) {
      if (connection->socket != net::kInvalidSocket && connection->held > most->held) {
        most = connection.get();
      }
    }
    closedForBudget_.fetch_add(1, std::memory_order_relaxed);
    if (context_.connectionTable->overBudget()) {
      context_.report->report(
          Severity::Warning,
          listenText_ + ": unfinished TCP frames hold more than their budget of " +
              std::to_string(context_.heldBudget) +
              " bytes: the connection holding the most, from " + most->peer + ", closed (" +
              std::to_string(most->parser.pendingBytes()) +
              " bytes dropped); more such closes are counted until they hold half of it");
    }
    if (most == &current) {
      // Its caller closes it, which frees what it holds.
      freedSinceReturn_ += current.parser.heldBytes();
      current.parser.discard();
      account(current);
      return false;
    }
    close(*most);
  }
  return true;
}

void ConnectionWorker::shedConnections() {
  for (auto& connection : connections_) {
    if (!context_.connectionTable->shedAsked()) return;
    if (connection->socket == net::kInvalidSocket) continue;
    if (!context_.connectionTable->takeShed(connection->sender)) continue;
    gaveWay_.fetch_add(1, std::memory_order_relaxed);
    close(*connection);
  }
}

int ConnectionWorker::returnFreedMemory(int waitMs) {
  const auto now = std::chrono::steady_clock::now();
  if (freedSinceReturn_ >= kReturnAfterFreed) {
    freedSinceReturn_ = 0;
    returnFreeMemory();
    returnAgainAt_ = now + kReturnAgainAfter;
  } else if (returnAgainAt_ != std::chrono::steady_clock::time_point{} && now >= returnAgainAt_) {
    returnAgainAt_ = {};
    returnFreeMemory();
  }
  if (returnAgainAt_ == std::chrono::steady_clock::time_point{}) return waitMs;
  const long long leftMs = std::min(
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(returnAgainAt_ - now).count()) +
          1,
      static_cast<long long>(kMaxWaitMs));
  return waitMs < 0 ? static_cast<int>(leftMs) : std::min(waitMs, static_cast<int>(leftMs));
}

bool ConnectionWorker::serve(Connection& connection, bool stopping,
                             std::chrono::steady_clock::time_point drainUntil) {
  for (int turn = 0; stopping || turn < (readLittle() ? 1 : kReadsPerTurn); ++turn) {
    if (stopping && std::chrono::steady_clock::now() >= drainUntil) return true;
    const std::size_t readSize = readLittle() ? kHeldBackReadSize : readBuffer_.size();
    ReadState state = ReadState::Data;
    std::string why;
    const long got = readSome(connection, readSize, state, why);
    if (state == ReadState::Data) {
      connection.lastData = std::chrono::steady_clock::now();
      connection.servingAtLastData = servingTime_;
      connection.record.received = std::chrono::system_clock::now();
      const std::uint64_t before = connection.delivered;
      const bool wasMidFrame = connection.parser.midFrame();
      const std::uint64_t framesBefore = connection.parser.framesEnded();
      const bool good =
          connection.parser.feed(readBuffer_.data(), static_cast<std::size_t>(got), connection);
      received_.fetch_add(connection.delivered - before, std::memory_order_relaxed);
      if (roomWait_.takeHeldBack()) heldBackInTurn_ = true;
      // The unfinished frame began in this read: its deadline runs from now.
      if (connection.parser.midFrame() &&
          (!wasMidFrame || connection.parser.framesEnded() != framesBefore)) {
        connection.frameStart = connection.lastData;
        connection.servingAtFrameStart = servingTime_;
      }
      account(connection);
      if (good && !keepWithinBudget(connection)) return false;
      if (!good) {
        badFrames_.fetch_add(1, std::memory_order_relaxed);
        context_.report->report(Severity::Warning,
                                listenText_ + ": bad frame from " + connection.peer + ": " +
                                    connection.parser.why() + "; connection closed");
        return false;
      }
      continue;
    }
    if (state == ReadState::Closed) {
      connection.record.received = std::chrono::system_clock::now();
      const std::uint64_t before = connection.delivered;
      const bool good = connection.parser.finish(connection);
      received_.fetch_add(connection.delivered - before, std::memory_order_relaxed);
      if (!good) {
        badFrames_.fetch_add(1, std::memory_order_relaxed);
        context_.report->report(
            Severity::Warning,
            listenText_ + ": bad frame from " + connection.peer + ": " + connection.parser.why());
      }
      return false;
    }
    if (state == ReadState::Blocked) return true;
    if (state == ReadState::Interrupted) continue;
    if (connection.parser.midFrame()) {
      context_.report->report(
          Severity::Warning,
          listenText_ + ": connection from " + connection.peer + " failed inside a frame (" +
              std::to_string(connection.parser.pendingBytes()) + " bytes dropped): " + why);
    }
    return false;
  }
  return true;
}

// Out of memory while serving one connection closes that connection; out of
// memory for the thread's own state closes them all and ends the thread (the
// run's exit code says so).
void ConnectionWorker::run() noexcept try {
  for (;;) {
    takeAdopted();
    if (stopping_.load(std::memory_order_acquire)) {
      drainAtStop();
      return;
    }
    if (context_.connectionTable->shedAsked()) shedConnections();
    int waitMs = closeSilentConnections();
    dropClosed();
    waitMs = returnFreedMemory(waitMs);
    if (context_.connectionTable->backWithinBudget(
            static_cast<std::int64_t>(context_.heldBudget / 2))) {
      context_.report->report(
          Severity::Info, listenText_ + ": unfinished TCP frames are within their budget again");
    }
    if (!waitForData(waitMs)) return;
    serveReady();
  }
} catch (const std::bad_alloc&) {
  for (auto& connection : connections_) {
    if (connection->socket != net::kInvalidSocket) close(*connection);
  }
  connections_.clear();
  receiveThreadEnded(context_, ReceiveFailure::ConnectionFailed, listenText_, "out of memory");
}

void ConnectionWorker::drainAtStop() {
  // One bound for all connections and every wait for room, so that stop
  // cannot be held up by them.
  const auto drainUntil = roomWait_.until();
  bool handOver = handOver_.load(std::memory_order_acquire);
  if (handOver) {
    try {
      // Room for every connection first, so that parking one cannot fail
      // half-way: out of memory, they are closed as at a plain stop.
      parked_.reserve(parked_.size() + connections_.size());
    } catch (const std::bad_alloc&) {
      handOver = false;
    }
  }
  for (auto& connection : connections_) {
    if (connection->socket == net::kInvalidSocket) continue;
    const bool open = serve(*connection, true, drainUntil);
    // A TLS session cannot be handed to the next run: it closes as at a stop.
    if (handOver && open && !connection->tls) {
      try {
        park(*connection);
        continue;
      } catch (const std::bad_alloc&) {
        // Closed below, as at a plain stop.
      }
    }
    if (connection->parser.midFrame()) {
      context_.report->report(
          Severity::Warning, listenText_ + ": stop closed the connection from " + connection->peer +
                                 " inside a frame (" +
                                 std::to_string(connection->parser.pendingBytes()) +
                                 " bytes dropped)");
    }
    close(*connection);
  }
  connections_.clear();
  // Drops happen only once stop has set the limit, before or during the drain.
  const std::uint64_t dropped = droppedAtStop_.load(std::memory_order_relaxed);
  if (dropped > 0) {
    context_.report->report(Severity::Warning,
                            listenText_ + ": stop came while the records had no room: " +
                                std::to_string(dropped) + " TCP messages dropped");
  }
}

int ConnectionWorker::closeSilentConnections() {
  const auto now = std::chrono::steady_clock::now();
  int waitMs = -1;
  for (auto& connection : connections_) {
    if (connection->socket != net::kInvalidSocket && connection->handshaking) {
      const auto shaking =
          now - connection->handshakeStart - (servingTime_ - connection->servingAtHandshakeStart);
      if (shaking >= context_.frameTimeout) {
        context_.report->report(Severity::Warning,
                                listenText_ + ": connection from " + connection->peer +
                                    " did not finish its TLS handshake within " +
                                    std::to_string(context_.frameTimeout.count()) +
                                    " ms; connection closed");
        close(*connection);
        continue;
      }
      const long long leftMs = std::min(millisecondsLeft(context_.frameTimeout, shaking),
                                        static_cast<long long>(kMaxWaitMs));
      waitMs = waitMs < 0 ? static_cast<int>(leftMs) : std::min(waitMs, static_cast<int>(leftMs));
      continue;
    }
    if (connection->socket == net::kInvalidSocket || !connection->parser.midFrame()) continue;
    // Time the thread spent serving (waits for a sink's room included) is no
    // silence of the peer, nor its slowness: its bytes may have waited unread
    // meanwhile.
    const auto silent = now - connection->lastData - (servingTime_ - connection->servingAtLastData);
    const auto open =
        now - connection->frameStart - (servingTime_ - connection->servingAtFrameStart);
    if (silent >= context_.frameTimeout || open >= context_.frameDeadline) {
      badFrames_.fetch_add(1, std::memory_order_relaxed);
      const bool deadline = silent < context_.frameTimeout;
      if (deadline) pastDeadline_.fetch_add(1, std::memory_order_relaxed);
      const std::string what = deadline ? " did not end a frame within " +
                                              std::to_string(context_.frameDeadline.count()) +
                                              " ms of its first byte"
                                        : " sent no end of frame within " +
                                              std::to_string(context_.frameTimeout.count()) + " ms";
      context_.report->report(Severity::Warning,
                              listenText_ + ": connection from " + connection->peer + what + " (" +
                                  std::to_string(connection->parser.pendingBytes()) +
                                  " bytes dropped); connection closed");
      close(*connection);
      continue;
    }
    const long long leftMs = std::min({millisecondsLeft(context_.frameTimeout, silent),
                                       millisecondsLeft(context_.frameDeadline, open),
                                       static_cast<long long>(kMaxWaitMs)});
    waitMs = waitMs < 0 ? static_cast<int>(leftMs) : std::min(waitMs, static_cast<int>(leftMs));
  }
  return waitMs;
}

void ConnectionWorker::dropClosed() {
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [](const std::unique_ptr<Connection>& c) {
                                      return c->socket == net::kInvalidSocket;
                                    }),
                     connections_.end());
}

bool ConnectionWorker::waitForData(int waitMs) {
  entries_.resize(connections_.size() + 1);
  entries_[0] = net::PollEntry{};
  entries_[0].fd = waker_->handle();
  entries_[0].events = POLLIN;
  bool pending = false;
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    const Connection& connection = *connections_[i];
    entries_[i + 1] = net::PollEntry{};
    entries_[i + 1].fd = connection.socket;
    entries_[i + 1].events = connection.wantWrite ? POLLIN | POLLOUT : POLLIN;
    // Bytes a TLS session holds already show in no wait: none is waited for.
    if (connection.tls && connection.tls->pending()) pending = true;
  }
  if (pending) waitMs = 0;
  std::string why;
  if (context_.env->waitForSockets(ThreadRole::Connection, entries_.data(), entries_.size(), waitMs,
                                   why) >= 0) {
    return true;
  }
  for (auto& connection : connections_) close(*connection);
  connections_.clear();
  receiveThreadEnded(context_, ReceiveFailure::ConnectionFailed, listenText_,
                     "connection wait failed: " + why);
  return false;
}

void ConnectionWorker::serveReady() {
  if ((entries_[0].revents & POLLIN) != 0) waker_->drain();
  const std::size_t count = connections_.size();
  if (count == 0) return;
  const auto servingSince = std::chrono::steady_clock::now();

  const std::size_t first = firstServed_ % count;
  firstServed_ = first + 1;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (first + k) % count;
    // A connection may have given way to the budget while others were served.
    const Connection& ready = *connections_[i];
    if (ready.socket == net::kInvalidSocket) continue;
    if (entries_[i + 1].revents == 0 && !(ready.tls && ready.tls->pending())) continue;
    bool keep = false;
    try {
      keep = serve(*connections_[i], false, {});
    } catch (const std::bad_alloc&) {
      context_.report->report(Severity::Error, "out of memory: a TCP connection closed");
    }
    if (!keep) close(*connections_[i]);
  }
  servingTime_ += std::chrono::steady_clock::now() - servingSince;
  heldBack_ = heldBackInTurn_;
  heldBackInTurn_ = false;
}

}  // namespace wsengine
