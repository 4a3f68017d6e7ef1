// One thread serving many TCP connections with one wait over them all: reads
// what each sends, frames it (RFC 6587) and hands every message to the sink,
// in order per connection, through the sink's acceptWaiting(): while a sink
// has no room the thread waits and reads none of its connections, so the
// kernel slows their senders. A bad frame, silence inside a frame for longer
// than the context's frameTimeout, or a frame not ended within the context's
// frameDeadline of its first byte, closes that connection only, with a
// report. A tls:// connection runs a TLS session (RFC 5425) over its
// socket: its handshake goes on as the socket allows, never waited for, and
// must end within the frameTimeout of its adoption; a refused one closes the
// connection with its reason reported. The thread keeps the bytes its connections hold in
// unfinished frames within its share of the context's heldBudget: past it, the connection holding
// the most gives way (reported once per episode). No connection can hold up the others: every
// socket is non-blocking. A stop that hands over keeps the open TCP connections, each with its
// unfinished frame, for a worker of the next run (TLS ones are closed as at a stop).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "receive/listen_address.h"
#include "receive/parked_connection.h"
#include "receive/receive_context.h"
#include "receive/waker.h"
#include "records/room_wait.h"
#include "sockets/sockets.h"
#include "sync/mutex.h"

namespace wsengine {

class ConnectionWorker {
 public:
  // REQUIRES: `context` outlives the worker.
  ConnectionWorker(ReceiveContext& context, std::unique_ptr<Waker> waker, std::string listenText);
  // REQUIRES: joined, or never started.
  ~ConnectionWorker();
  ConnectionWorker(const ConnectionWorker&) = delete;
  ConnectionWorker& operator=(const ConnectionWorker&) = delete;

  // Starts the thread; throws std::system_error when it cannot be created.
  void start();
  // Asks the thread to end: it takes what its connections (and those handed
  // to it before) have already sent, then closes them and ends. A wait for a
  // sink's room, and the whole drain, end at the context's stopDrain from
  // now; what a sink dropped then is counted (droppedAtStop) and reported.
  void requestStop() noexcept;
  // Asks the thread to end as requestStop() does, except that the connections
  // still open after the drain are kept (releaseConnections()) rather than
  // closed: their unfinished frames are neither reported nor dropped, and
  // what the kernel holds for them stays there.
  void requestHandOver() noexcept;
  // Throws std::system_error when the wait fails.
  void join();

  // Takes over an accepted, non-blocking socket; `peer` is "IP:PORT",
  // `listener` the address it was accepted on. Safe from any thread.
  void adopt(net::SocketHandle socket, std::string peer, const ListenAddress& listener)
      WS_EXCLUDES(adoptMutex_);
  // Takes over a connection that a worker of a run before kept: its
  // unfinished frame is parsed first, then what it sends next. Safe from any
  // thread; throws std::bad_alloc (the connection then closed, unreported).
  void adoptParked(ParkedConnection connection) WS_EXCLUDES(adoptMutex_);
  // The connections a hand-over kept, in no particular order; the worker then
  // holds none. REQUIRES: joined.
  std::vector<ParkedConnection> releaseConnections();

  std::uint64_t received() const { return received_.load(std::memory_order_relaxed); }
  std::uint64_t badFrames() const { return badFrames_.load(std::memory_order_relaxed); }
  // Messages a sink dropped because a stop ended the wait for its room.
  std::uint64_t droppedAtStop() const { return droppedAtStop_.load(std::memory_order_relaxed); }
  // Connections closed to keep unfinished frames within the budget.
  std::uint64_t closedForBudget() const { return closedForBudget_.load(std::memory_order_relaxed); }
  // Connections closed for a frame not ended within the frame deadline.
  std::uint64_t pastDeadline() const { return pastDeadline_.load(std::memory_order_relaxed); }
  // Connections closed to make room for a new sender (ConnectionTable::takeShed).
  std::uint64_t gaveWay() const { return gaveWay_.load(std::memory_order_relaxed); }
  // Makes the thread look soon at the connection table's requests to give a
  // connection up. Safe from any thread.
  void wake() noexcept { waker_->notify(); }
  // Connections being served now.
  std::size_t connections() const { return connectionCount_.load(std::memory_order_relaxed); }

 private:
  struct Connection;

  enum class ReadState { Data, Closed, Blocked, Interrupted, Failed };

  void run() noexcept;
  // Makes the server session of a tls:// connection; false (reported) when
  // none can be made.
  bool startTls(Connection& connection);
  // One read from `connection` into readBuffer_, of at most `size` bytes
  // (for TLS, after the handshake goes on as far as it can): the bytes read
  // (Data), Closed by the peer, nothing there now (Blocked), Interrupted, or
  // Failed (`why` says why; empty when reported already).
  long readSome(Connection& connection, std::size_t size, ReadState& state, std::string& why);
  void takeAdopted() WS_EXCLUDES(adoptMutex_);
  // Parses the unfinished frame a connection was adopted with; false (a bad
  // frame, reported) when it is to be closed.
  bool takeUnfinished(Connection& connection, const std::string& unfinished);
  // At a hand-over: keeps `connection`, with its unfinished frame, for the next
  // run. REQUIRES: room in parked_ (no reallocation); throws std::bad_alloc with
  // the connection left as it was.
  void park(Connection& connection);
  // At stop: takes what each connection has sent (within the context's
  // stopDrain for all), then closes them all.
  void drainAtStop();
  // Closes the connections silent inside a frame for the frame timeout; the
  // longest the next wait may last for the others to time out (-1: no bound).
  // Closes as well the connections whose frame has passed the frame deadline.
  int closeSilentConnections();
  // Closes the connections the connection table asks to give way, the
  // oldest of their sender first.
  void shedConnections();
  // Takes the change of `connection`'s held bytes into the sums.
  void account(Connection& connection);
  // Over this thread's share of the budget: closes the connections holding
  // the most until it is kept; false when `current` was the one (its caller
  // closes it).
  bool keepWithinBudget(Connection& current);
  // Hands freed memory back to the system once enough was freed, and once
  // more a little later; the longest the next wait may last for that (from
  // `waitMs`, the longest it may last otherwise; -1: no bound).
  int returnFreedMemory(int waitMs);
  // Forgets the closed connections.
  void dropClosed();
  // Waits for data, a new connection or a stop; false (reported, every
  // connection closed) when the wait failed.
  bool waitForData(int waitMs);
  // Serves each connection the wait found readable.
  void serveReady();
  // Reads what is there (at stop: until nothing is left or `drainUntil`);
  // false when the connection is to be closed.
  bool serve(Connection& connection, bool stopping,
             std::chrono::steady_clock::time_point drainUntil);
  // Closes the socket and frees the connection's buffers; closing it again does nothing.
  void close(Connection& connection);
  // A sink held the thread back in this turn or the last: read little per connection.
  bool readLittle() const { return heldBack_ || heldBackInTurn_; }

  ReceiveContext& context_;
  std::unique_ptr<Waker> waker_;
  std::string listenText_;
  std::thread thread_;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> badFrames_{0};
  std::atomic<std::uint64_t> droppedAtStop_{0};
  std::atomic<std::uint64_t> closedForBudget_{0};
  std::atomic<std::uint64_t> pastDeadline_{0};
  std::atomic<std::uint64_t> gaveWay_{0};
  // How long a wait for a sink's room may last: no limit until a stop.
  RoomWait roomWait_;
  std::atomic<std::size_t> connectionCount_{0};
  std::atomic<bool> stopping_{false};
  // Set before stopping_ by requestHandOver().
  std::atomic<bool> handOver_{false};

  // State below is protected by adoptMutex_.
  Mutex adoptMutex_;
  std::vector<ParkedConnection> adopted_ WS_GUARDED_BY(adoptMutex_);

  // Only the worker thread touches these.
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<char> readBuffer_;
  std::vector<net::PollEntry> entries_;  // [0] the waker, then connections_ in order
  // The connection served first in the next turn, so that none is always
  // first after the thread waited for room.
  std::size_t firstServed_ = 0;
  // Sum of the time spent in serveReady(), so that it is not taken for the
  // silence of a connection that was not read meanwhile.
  std::chrono::steady_clock::duration servingTime_{};
  // Bytes this thread's connections hold in unfinished frames.
  std::size_t held_ = 0;
  // Bytes freed since memory was last handed back to the system.
  std::size_t freedSinceReturn_ = 0;
  // When memory is handed back once more; the epoch: not planned.
  std::chrono::steady_clock::time_point returnAgainAt_{};
  // A sink held the thread back in the last turn, in this one.
  bool heldBack_ = false;
  bool heldBackInTurn_ = false;
  // What a hand-over kept; the control thread takes it once the thread ended.
  std::vector<ParkedConnection> parked_;
};

}  // namespace wsengine
