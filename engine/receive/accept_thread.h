// The accept thread of the TCP listeners ("server mode"): takes each new
// connection off its listening socket and hands it to the connection worker
// with the fewest connections. A shortage of descriptors is reported once per
// episode and waited out; an error of the connection being taken
// (net::retryAccept) passes over it to the next; any other failure of the
// listening sockets ends the thread, reported at once and told to the run
// through the context's onFailure. At stop it first takes the connections
// already waiting, so that what they sent is received.
//
// Each connection is admitted against the context's connection table: over
// the limit per sender address or in all, it is closed at once, counted and
// reported once per episode. Near the process's descriptor limit (within a
// quarter of it, at most 64 descriptors), or when accept finds no descriptor
// left, a sender holding fewer connections than the busiest one is still
// admitted: the busiest sender's oldest connection gives way. For the
// latter the thread keeps one descriptor in reserve, which it frees to take
// the connection.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "receive/connection_worker.h"
#include "receive/listen_socket.h"
#include "receive/receive_context.h"
#include "receive/waker.h"
#include "report/report_episode.h"

namespace wsengine {

class AcceptThread {
 public:
  // REQUIRES: every argument outlives the thread; `workers` is not empty.
  AcceptThread(std::vector<const ListenSocket*> listeners, std::vector<ConnectionWorker*> workers,
               ReceiveContext& context, const Waker& stopWaker);
  AcceptThread(const AcceptThread&) = delete;
  AcceptThread& operator=(const AcceptThread&) = delete;
  ~AcceptThread();

  // Starts the thread; throws std::system_error when it cannot be created.
  void start();
  // Throws std::system_error when the wait fails.
  void join();

  // Connections admitted and handed to a connection thread.
  std::uint64_t accepted() const { return accepted_.load(std::memory_order_relaxed); }
  // Connections closed at once: their sender had as many as allowed; all
  // connections allowed were served, or the descriptors left gave no room.
  std::uint64_t refusedPerSender() const {
    return refusedPerSender_.load(std::memory_order_relaxed);
  }
  std::uint64_t refusedInAll() const { return refusedInAll_.load(std::memory_order_relaxed); }
  // Connections admitted by making another sender give one up.
  std::uint64_t madeRoom() const { return madeRoom_.load(std::memory_order_relaxed); }

 private:
  void run() noexcept;
  bool stopping() const;
  // One entry per listener, in order, then the stop waker's.
  std::vector<net::PollEntry> waitEntries() const;
  // Waits until a listener has a connection or a stop is asked for; false
  // (reported) when the wait failed.
  bool waitForConnections(std::vector<net::PollEntry>& entries);
  // Accepts on each listener the wait found ready; false when one failed for good.
  bool acceptReady(const std::vector<net::PollEntry>& entries);
  // At stop: takes the connections already waiting on every listener.
  void acceptWaiting();
  // False when the listener failed for good.
  bool acceptFrom(const ListenSocket& listener);
  // Accepts with the reserve descriptor freed for it; false when there was
  // none to free or the accept failed (`error` then says why).
  bool acceptWithReserve(const ListenSocket& listener, int& error);
  // Admits an accepted connection or closes it; hands the admitted one to a
  // connection thread.
  void admit(const ListenSocket& listener, net::SocketHandle socket, const net::Address& peer,
             bool shortOfRoom);
  // Refuses a connection, counted and reported once per episode.
  void refuse(const ListenSocket& listener, net::SocketHandle socket, const std::string& peer,
              ConnectionTable::Verdict verdict, bool shortOfRoom);
  // Opens the reserve descriptor when it is not held.
  void keepReserve();

  std::vector<const ListenSocket*> listeners_;
  // The listeners' addresses, for the report of the thread's end.
  std::string listenText_;
  std::vector<ConnectionWorker*> workers_;
  ReceiveContext& context_;
  const Waker& stopWaker_;
  std::thread thread_;
  std::atomic<std::uint64_t> accepted_{0};
  std::atomic<std::uint64_t> refusedPerSender_{0};
  std::atomic<std::uint64_t> refusedInAll_{0};
  std::atomic<std::uint64_t> madeRoom_{0};

  // Only the accept thread touches these.
  // No descriptor left to accept with.
  ReportEpisode descriptorShortage_;
  // Connections refused over a limit; the sender whose refusal began it.
  BasicReportEpisode<std::string> overPerSender_;
  ReportEpisode overInAll_;
  // Newcomers admitted by making room.
  ReportEpisode makingRoom_;
  // Admitting at this many connections makes room for it; 0: no ceiling.
  std::size_t descriptorCeiling_ = 0;
  // Freed to accept when no descriptor is left.
  net::SocketHandle reserve_ = net::kInvalidSocket;
};

}  // namespace wsengine
