// The accept thread of the TCP listeners ("server mode"): takes each new
// connection off its listening socket and hands it to the connection worker
// with the fewest connections. A shortage of descriptors is reported once per
// episode and waited out; an error of the connection being taken
// (net::retryAccept) passes over it to the next; any other failure of the
// listening sockets ends the thread, reported at once and told to the run
// through the context's onFailure. At stop it first takes the connections
// already waiting, so that what they sent is received.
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

  // Starts the thread; throws std::system_error when it cannot be created.
  void start();
  // Throws std::system_error when the wait fails.
  void join();

  std::uint64_t accepted() const { return accepted_.load(std::memory_order_relaxed); }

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

  std::vector<const ListenSocket*> listeners_;
  // The listeners' addresses, for the report of the thread's end.
  std::string listenText_;
  std::vector<ConnectionWorker*> workers_;
  ReceiveContext& context_;
  const Waker& stopWaker_;
  std::thread thread_;
  std::atomic<std::uint64_t> accepted_{0};

  // Only the accept thread touches this: no descriptor left to accept with.
  ReportEpisode descriptorShortage_;
};

}  // namespace wsengine
