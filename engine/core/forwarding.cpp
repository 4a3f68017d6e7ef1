#include "core/forwarding.h"

#include <thread>

#include "core/forward_decision.h"
#include "records/own_record.h"

namespace wsengine {
namespace {

bool sameSettings(const ForwardSettings& a, const ForwardSettings& b) {
  return a.transport == b.transport && a.maxMessage == b.maxMessage &&
         a.queueRecords == b.queueRecords && a.queueBytes == b.queueBytes &&
         a.drainTime == b.drainTime && a.resolveInterval == b.resolveInterval &&
         a.relpAckTimeout == b.relpAckTimeout && a.deadLink == b.deadLink &&
         a.markSender == b.markSender && a.tls == b.tls && a.cursorInterval == b.cursorInterval &&
         a.queueDirectory == b.queueDirectory;
}

// What `now` counts beyond `from`: the counts of a run that took the
// forwarder over when it counted `from`.
ForwardCounters since(const ForwardCounters& from, const ForwardCounters& now) {
  ForwardCounters share;
  share.forwarded = now.forwarded - from.forwarded;
  share.queued = now.queued;
  share.droppedQueueFull = now.droppedQueueFull - from.droppedQueueFull;
  share.droppedUnresolved = now.droppedUnresolved - from.droppedUnresolved;
  share.droppedTooLong = now.droppedTooLong - from.droppedTooLong;
  share.droppedSendError = now.droppedSendError - from.droppedSendError;
  share.droppedAtStop = now.droppedAtStop - from.droppedAtStop;
  share.accepted = now.accepted - from.accepted;
  share.truncated = now.truncated - from.truncated;
  share.lostBrokenConnection = now.lostBrokenConnection - from.lostBrokenConnection;
  share.carriedIn = from.queued;
  share.acknowledged = now.acknowledged - from.acknowledged;
  share.resent = now.resent - from.resent;
  share.unsentFilesDeleted = now.unsentFilesDeleted - from.unsentFilesDeleted;
  return share;
}

}  // namespace

int RunForwarding::start(const EngineOptions& options, const ForwardSettings& settings,
                         const ReportPath& report, RecordFanout& fanout,
                         const NameResolver* resolver, HandedForwarder* offered) {
  // With -dir the log files are the queue.
  ForwardSettings chosen = settings;
  chosen.queueDirectory = options.directory ? *options.directory : std::string();
  const ForwardDecision decision = decideForwarding(options.forwardHost, options.forwardPort);
  if (!decision.forward) {
    why_ = decision.why;
    if (!why_.empty()) report.report(Severity::Warning, why_);
    return 0;
  }
  std::string tlsProblem;
  if (!forwardTlsUsable(settings, tlsProblem)) {
    // Never a fallback to plain text: the records stay in the files only.
    why_ = "not forwarding to " + decision.host + ":" + std::to_string(decision.port) +
           " over tls: " + tlsProblem;
    report.report(Severity::Error, why_);
    return 0;
  }
  const NameResolver& names = resolver != nullptr ? *resolver : NameResolver::system();
  drainTime_ = chosen.drainTime;
  if (offered != nullptr && offered->forwarder && offered->forwarder->host() == decision.host &&
      offered->forwarder->port() == decision.port &&
      sameSettings(offered->forwarder->settings(), chosen) &&
      &offered->forwarder->resolver() == &names) {
    forwarder_ = std::move(offered->forwarder);
    from_ = offered->counts;
    tookOver_ = true;
    report.report(Severity::Info, "forwarding to " + forwarder_->target() +
                                      ", going on with the run before's queue (" +
                                      std::to_string(from_.queued) + " records) and connection");
    fanout.add(forwarder_.get());
    return 0;
  }
  auto forwarder = std::make_unique<Forwarder>(decision.host, decision.port, chosen, report, names);
  const int code = forwarder->start();
  if (code != 0) return code;
  forwarder_ = std::move(forwarder);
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
  if (!forwarder_ && !handed_) return {};
  const ForwardCounters c = counters();
  return "; forwarded " + std::to_string(c.forwarded) + ", unsent " + std::to_string(c.queued) +
         ", forwarding dropped " + std::to_string(c.droppedQueueFull) + " (queue full) " +
         std::to_string(c.droppedUnresolved) + " (unresolved) " + std::to_string(c.droppedTooLong) +
         " (too long) " + std::to_string(c.droppedSendError) + " (send error)" +
         (c.truncated == 0 ? std::string()
                           : ", cut to the size limit " + std::to_string(c.truncated)) +
         ", handed to the kernel " + std::to_string(c.forwarded) +
         ", lost on a broken connection " + std::to_string(c.lostBrokenConnection) +
         (c.acknowledged == 0 && c.resent == 0
              ? std::string()
              : ", acknowledged " + std::to_string(c.acknowledged) + ", resent " +
                    std::to_string(c.resent)) +
         (c.unsentFilesDeleted == 0
              ? std::string()
              : ", unsent files deleted " + std::to_string(c.unsentFilesDeleted));
}

void RunForwarding::stop() {
  if (!forwarder_ || stopped_) return;
  stopped_ = true;
  const auto now = std::chrono::steady_clock::now();
  // settle() may not have run (a start that failed later): the whole drain time.
  const auto left = drainEnds_ > now
                        ? std::chrono::duration_cast<std::chrono::milliseconds>(drainEnds_ - now)
                        : std::chrono::milliseconds(0);
  forwarder_->stop(drainEnds_ == std::chrono::steady_clock::time_point{} ? drainTime_ : left);
}

HandedForwarder RunForwarding::hand() {
  HandedForwarder handed;
  if (!forwarder_ || stopped_ || handed_) return handed;
  handed.counts = forwarder_->counters();
  handed_ = since(from_, handed.counts);
  handed.forwarder = std::move(forwarder_);
  return handed;
}

ForwardCounters RunForwarding::counters() const {
  if (handed_) return *handed_;
  return forwarder_ ? since(from_, forwarder_->counters()) : ForwardCounters{};
}

}  // namespace wsengine
