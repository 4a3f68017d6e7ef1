#include "core/forwarding.h"

#include <thread>

#include "core/forward_decision.h"
#include "records/own_record.h"

namespace wsengine {

int RunForwarding::start(const EngineOptions& options, const ForwardSettings& settings,
                         const ReportPath& report, RecordFanout& fanout,
                         const NameResolver* resolver) {
  const ForwardDecision decision = decideForwarding(options.forwardHost, options.forwardPort);
  if (!decision.forward) {
    why_ = decision.why;
    if (!why_.empty()) report.report(Severity::Warning, why_);
    return 0;
  }
  auto forwarder =
      std::make_unique<Forwarder>(decision.host, decision.port, settings, report,
                                  resolver != nullptr ? *resolver : NameResolver::system());
  const int code = forwarder->start();
  if (code != 0) return code;
  forwarder_ = std::move(forwarder);
  drainTime_ = settings.drainTime;
  fanout.add(forwarder_.get());
  return 0;
}

std::optional<Record> RunForwarding::startRecord() const {
  if (forwarder_) return makeOwnRecord("forward", "forwarding to " + forwarder_->target());
  if (!why_.empty()) return makeOwnRecord("forward", why_);
  return std::nullopt;
}

void RunForwarding::settle() {
  if (!forwarder_) return;
  drainEnds_ = std::chrono::steady_clock::now() + drainTime_;
  // Records that wait for the host's first lookup cannot be sent: no waiting
  // for the lookup.
  while (forwarder_->counters().queued != 0 && !forwarder_->awaitingAddress() &&
         std::chrono::steady_clock::now() < drainEnds_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string RunForwarding::stopText() const {
  if (!forwarder_) return {};
  const ForwardCounters c = forwarder_->counters();
  return "; forwarded " + std::to_string(c.forwarded) + ", unsent " + std::to_string(c.queued) +
         ", forwarding dropped " + std::to_string(c.droppedQueueFull) + " (queue full) " +
         std::to_string(c.droppedUnresolved) + " (unresolved) " + std::to_string(c.droppedTooLong) +
         " (too long) " + std::to_string(c.droppedSendError) + " (send error)";
}

void RunForwarding::stop() {
  if (!forwarder_) return;
  const auto now = std::chrono::steady_clock::now();
  // settle() may not have run (a start that failed later): the whole drain time.
  const auto left = drainEnds_ > now
                        ? std::chrono::duration_cast<std::chrono::milliseconds>(drainEnds_ - now)
                        : std::chrono::milliseconds(0);
  forwarder_->stop(drainEnds_ == std::chrono::steady_clock::time_point{} ? drainTime_ : left);
}

ForwardCounters RunForwarding::counters() const {
  return forwarder_ ? forwarder_->counters() : ForwardCounters{};
}

}  // namespace wsengine
