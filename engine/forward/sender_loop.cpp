#include "forward/sender_loop.h"

#include <algorithm>
#include <utility>

#include "thread/thread_name.h"

namespace wsengine {

SenderLoop::SenderLoop(std::string host, int port, const ForwardSettings& settings,
                       const NameResolver& resolver, const ReportPath& report, SenderQueue& queue,
                       ForwardTally& tally)
    : tcp_(settings.transport == ForwardTransport::Tcp ||
           settings.transport == ForwardTransport::Tls),
      relp_(settings.transport == ForwardTransport::Relp),
      report_(report),
      queue_(queue),
      tally_(tally),
      target_(std::move(host), port, settings.transport, settings.resolveInterval, resolver,
              report),
      stream_(report, queue.drain(), tally,
              settings.transport == ForwardTransport::Tls
                  ? std::optional<ForwardTlsSettings>(settings.tls)
                  : std::nullopt),
      relpSession_(report, queue.drain(), tally, settings.relpAckTimeout),
      datagrams_(report, queue.drain(), tally) {}

void SenderLoop::run() noexcept {
  nameThisThread("ws-forward");
  try {
    haveTarget();  // resolution at start, so a bad name is reported at once
    while (queue_.waitForWork(std::max(backoff_.retryAt(), pollAt_), target_.resolveAt())) {
      if (!haveTarget()) {
        // With no address there is nothing to drain to: a stop ends at once
        // rather than wait for the lookup.
        if (queue_.awaitingAddress() && queue_.drain().stopping()) break;
        continue;
      }
      if (tcp_ && !connected()) continue;
      if (relp_ && !relpConnected()) continue;
      MessageBatch batch = queue_.take();
      if (batch.empty()) continue;
      const bool ok = send(batch);
      queue_.putBack(std::move(batch));
      if (ok) tally_.reportQueueDrops(false);
    }
  } catch (...) {
    report_.report(Severity::Error, "forwarding: the sender thread ran out of memory and stopped");
  }
}

void SenderLoop::closeSockets() {
  // A connection the collector has reset by now is a broken one: what it
  // never acknowledged is counted lost, not left counted as delivered.
  if (stream_.up()) (void)stream_.stillUp(target_.address());
  stream_.close();
  relpSession_.close();
  datagrams_.close();
}

bool SenderLoop::haveTarget() {
  switch (target_.refresh()) {
    case ForwardTarget::Refresh::Unresolved:
      queue_.awaitAddress(false);
      // UDP cannot keep records for a name that never resolved; TCP queues them.
      if (!keepsRecords()) queue_.dropWhileUnresolved();
      backoff_.failed();
      return false;
    case ForwardTarget::Refresh::Waiting:
      // Records wait in the queue for the first answer; the loop wakes to poll.
      pollAt_ = ForwardTarget::Clock::now() + ForwardTarget::kPollInterval;
      queue_.awaitAddress(true);
      return false;
    case ForwardTarget::Refresh::Moved:
      queue_.awaitAddress(false);
      queue_.keepRecords();
      stream_.close();
      relpSession_.close();
      return true;
    case ForwardTarget::Refresh::Ready:
      break;
  }
  queue_.awaitAddress(false);
  queue_.keepRecords();
  return true;
}

bool SenderLoop::connected() {
  if (stream_.up()) {
    if (stream_.stillUp(target_.address())) return true;
    target_.resolveSoon();
    if (!haveTarget()) return false;
  }
  switch (stream_.connect(target_.address(), target_.host())) {
    case StreamConnection::Connect::Failed:
      target_.useNextAddress();
      target_.resolveSoon();
      backoff_.failed();
      return false;
    case StreamConnection::Connect::Reconnected:
      backoff_.succeeded();
      tally_.reportQueueDrops(true);
      return true;
    case StreamConnection::Connect::Connected:
      break;
  }
  backoff_.succeeded();
  return true;
}

bool SenderLoop::relpConnected() {
  if (relpSession_.up()) {
    if (relpSession_.stillUp(target_.address())) return true;
    target_.resolveSoon();
    if (!haveTarget()) return false;
  }
  switch (relpSession_.connect(target_.address(), target_.host())) {
    case RelpConnection::Connect::Failed:
      target_.useNextAddress();
      target_.resolveSoon();
      backoff_.failed();
      return false;
    case RelpConnection::Connect::Reconnected:
      backoff_.succeeded();
      tally_.reportQueueDrops(true);
      return true;
    case RelpConnection::Connect::Connected:
      break;
  }
  backoff_.succeeded();
  return true;
}

bool SenderLoop::send(MessageBatch& batch) {
  if (relp_) {
    switch (relpSession_.send(batch, target_.address())) {
      case RelpConnection::Send::Failed:
        target_.resolveSoon();
        backoff_.failed();
        return false;
      case RelpConnection::Send::DrainOver:
        return false;
      case RelpConnection::Send::Sent:
        break;
    }
    return true;
  }
  if (tcp_) {
    switch (stream_.send(batch, target_.address())) {
      case StreamConnection::Send::Failed:
        target_.resolveSoon();
        return false;
      case StreamConnection::Send::DrainOver:
        return false;
      case StreamConnection::Send::Sent:
        break;
    }
    return true;
  }
  switch (datagrams_.send(batch, target_.address())) {
    case DatagramSender::Send::NoSocket:
      backoff_.failed();
      return false;
    case DatagramSender::Send::SendFailed:
      target_.resolveSoon();
      return false;
    case DatagramSender::Send::Sent:
      break;
  }
  return true;
}

}  // namespace wsengine
