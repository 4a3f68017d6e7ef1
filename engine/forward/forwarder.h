// Forwards every record it is given to a central syslog collector: UDP (one
// message per datagram) or TCP (octet-counted frames). accept() never waits
// for the network: records go to a bounded queue that a sender thread of the
// forwarder's own empties. A forwarder may outlive the run that made it and
// go on for the next one (core/forwarder_handover.h). Safe for concurrent use.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "forward/forward_counters.h"
#include "forward/forward_settings.h"
#include "forward/name_resolver.h"
#include "records/record.h"
#include "report/report_path.h"

namespace wsengine {

class Forwarder : public RecordSink {
 public:
  // Forwards to `host` (a name or an address) at `port` (1..65535), as
  // `resolver` resolves it. Reports go to a copy of `report`, kept for the
  // forwarder's whole life. REQUIRES: `resolver` and what `report`'s sink
  // refers to outlive the forwarder.
  Forwarder(std::string host, int port, ForwardSettings settings, const ReportPath& report,
            const NameResolver& resolver = NameResolver::system());
  ~Forwarder() override;  // stops, as stop() does

  // Starts the sender thread, which starts looking the host up at once and
  // never waits for that lookup. Returns 0, or an engine exit code: 6 when
  // the socket library cannot be started, 10 when the thread cannot be
  // created. A host that does not resolve or a collector that is down is no
  // failure here: it is reported and retried. Called once.
  int start();

  // Queues record.message for sending; never blocks on the network and never
  // throws. When the queue is full the oldest queued records are dropped and
  // counted (RecordQueue::kOverflowPolicy). Records given before start() wait for it; after stop()
  // they are counted as dropped at stop.
  void accept(const Record& record) noexcept override;

  // Sends what is queued for at most the drain time, then ends the sender
  // thread; what is still unsent is counted in droppedAtStop. A host that
  // has never resolved and whose lookup is under way has nowhere to send
  // to: the thread then ends at once. Never waits for a lookup. Returns once
  // the thread has ended. Idempotent.
  void stop();
  // stop() with a drain time of `drainTime` instead of the configured one.
  // After beginStop(), the drain time begun there holds instead.
  void stop(std::chrono::milliseconds drainTime);
  // Begins stop() without waiting: the sender has the configured drain time
  // from now and then ends; a later stop() waits for that end. Idempotent.
  void beginStop();

  // A snapshot while running; exact once stop() has returned.
  ForwardCounters counters() const;
  // True while the host has never resolved and its first lookup is under
  // way: nothing queued can be sent until it answers.
  bool awaitingAddress() const;

  // "HOST:PORT over udp|tcp", for reports and management records.
  std::string target() const;
  // Where and how it forwards, as given at construction.
  const std::string& host() const;
  int port() const;
  const ForwardSettings& settings() const;
  const NameResolver& resolver() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wsengine
