#include "forward/stream_connection.h"

#include <chrono>

#include "forward/octet_counting.h"
#include "sockets/socket_wait.h"
#include "sockets/stream_health.h"
#include "sockets/streams.h"

namespace wsengine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kConnectTimeout{3000};
// How long one wait on a socket lasts before the drain time is looked at again.
constexpr std::chrono::milliseconds kWaitSlice{100};

}  // namespace

StreamConnection::StreamConnection(const ReportPath& report, const DrainDeadline& drain,
                                   ForwardTally& tally)
    : report_(report), drain_(drain), tally_(tally) {}

void StreamConnection::close() {
  net::closeSocket(socket_);
  socket_ = net::kInvalidSocket;
  up_ = false;
}

bool StreamConnection::stillUp(const net::Address& to) {
  if (!up_) return false;
  if (!net::peerClosed(socket_)) return true;
  tally_.lostOnBrokenConnection(unacked_.broke(net::unacknowledgedBytes(socket_)));
  close();
  if (outage_.begin()) {
    report_.report(Severity::Warning, "forwarding: the collector " + to.text() +
                                          " closed the connection; reconnecting");
  }
  return false;
}

StreamConnection::Connect StreamConnection::connect(const net::Address& to,
                                                    const std::string& host) {
  int error = 0;
  socket_ = net::openSocket(to.family(), SOCK_STREAM);
  if (socket_ == net::kInvalidSocket || !net::setNonBlocking(socket_)) {
    error = net::lastError();
  } else if (::connect(socket_, reinterpret_cast<const sockaddr*>(&to.storage), to.length) != 0) {
    error = net::lastError();
    if (net::connectInProgress(error)) {
      error = 0;
      const auto giveUp = Clock::now() + kConnectTimeout;
      net::WaitResult waited = net::WaitResult::Timeout;
      while (waited == net::WaitResult::Timeout && Clock::now() < giveUp && !drain_.over()) {
        waited = net::waitWritable(socket_, kWaitSlice);
      }
      if (waited == net::WaitResult::Ready) {
        error = net::pendingError(socket_);
      } else if (waited == net::WaitResult::Failed) {
        error = net::lastError();
      } else {
        error = -1;
      }
    }
  }
  if (error != 0) {
    if (outage_.begin()) {
      report_.report(Severity::Warning,
                     "forwarding: cannot connect to " + to.text() + " for \"" + host +
                         "\": " + (error == -1 ? std::string("timed out") : net::errorText(error)) +
                         "; retrying");
    }
    close();
    return Connect::Failed;
  }
  up_ = true;
  net::detectDeadLink(socket_, tally_.settings().deadLink);
  unacked_.connected();
  if (!outage_.end()) return Connect::Connected;
  report_.report(Severity::Info, "forwarding: connected to " + to.text() + " again");
  return Connect::Reconnected;
}

StreamConnection::Send StreamConnection::send(MessageBatch& batch, const net::Address& to) {
  frames_.clear();
  frameEnds_.clear();
  batch.forEach([this](std::string_view message) {
    appendOctetCountedFrame(frames_, message);
    frameEnds_.push_back(frames_.size());
  });
  unacked_.acknowledged(net::unacknowledgedBytes(socket_));
  std::size_t sent = 0;
  std::size_t done = 0;
  while (sent < frames_.size()) {
    const long wrote = net::sendSome(socket_, frames_.data() + sent, frames_.size() - sent);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
      unacked_.wrote(static_cast<std::size_t>(wrote));
      while (done < frameEnds_.size() && frameEnds_[done] <= sent) {
        unacked_.recordEnds();
        batch.popFront();
        tally_.sent(1);
        ++done;
      }
      continue;
    }
    const int error = net::lastError();
    if (wrote < 0 && net::wouldBlock(error)) {
      if (drain_.over()) return Send::DrainOver;
      if (net::waitWritable(socket_, kWaitSlice) != net::WaitResult::Failed) continue;
    }
    if (outage_.begin()) {
      report_.report(Severity::Warning, "forwarding: sending to " + to.text() +
                                            " failed: " + net::errorText(error) + "; reconnecting");
    }
    tally_.lostOnBrokenConnection(unacked_.broke(net::unacknowledgedBytes(socket_)));
    close();
    return Send::Failed;
  }
  return Send::Sent;
}

}  // namespace wsengine
