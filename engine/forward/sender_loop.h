// The forwarder's sender thread: waits for records (gathering them into
// batches), keeps the target resolved (polling its lookups, never waiting
// for one, so a stop's drain deadline holds while a name server is silent),
// connects over TCP (RELP: opens its session), sends each batch
// over the forwarder's transport and puts back what it could not send (RELP:
// what the collector has not acknowledged), backs
// off after a failure, and ends once a stop has drained the queue or run out
// of drain time.
#pragma once

#include <string>

#include "forward/datagram_sender.h"
#include "forward/forward_settings.h"
#include "forward/forward_tally.h"
#include "forward/forward_target.h"
#include "forward/name_resolver.h"
#include "forward/relp_connection.h"
#include "forward/retry_backoff.h"
#include "forward/sender_queue.h"
#include "forward/stream_connection.h"
#include "report/report_path.h"

namespace wsengine {

class SenderLoop {
 public:
  // REQUIRES: every reference outlives the loop.
  SenderLoop(std::string host, int port, const ForwardSettings& settings,
             const NameResolver& resolver, const ReportPath& report, SenderQueue& queue,
             ForwardTally& tally);
  SenderLoop(const SenderLoop&) = delete;
  SenderLoop& operator=(const SenderLoop&) = delete;

  // The thread's body: returns when the queue's stop says so. Never throws;
  // out of memory, it reports that and returns.
  void run() noexcept;

  // Closes the sockets. REQUIRES: run() is not running.
  void closeSockets();

 private:
  bool haveTarget();
  bool connected();
  bool send(MessageBatch& batch);

  const bool tcp_;  // a stream to the collector: TCP, or TLS over it
  const bool relp_;
  // Whether the records wait in the queue while there is no connection (TCP,
  // TLS and RELP) rather than being dropped while the name does not resolve.
  bool keepsRecords() const { return tcp_ || relp_; }
  bool relpConnected();
  const ReportPath& report_;
  SenderQueue& queue_;
  ForwardTally& tally_;

  // State below is touched by the sender thread only (and by closeSockets()
  // once that thread has ended).
  ForwardTarget target_;
  RetryBackoff backoff_;
  // While the first lookup is under way: no waking for records before this.
  ForwardTarget::Clock::time_point pollAt_{};
  StreamConnection stream_;
  RelpConnection relpSession_;
  DatagramSender datagrams_;
};

}  // namespace wsengine
