#include "forward/stream_connection.h"

#include <chrono>

#include "forward/octet_counting.h"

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
  fwdnet::closeSocket(socket_);
  socket_ = fwdnet::kInvalidSocket;
  up_ = false;
}

bool StreamConnection::stillUp(const fwdnet::Address& to) {
  if (!up_) return false;
  if (!fwdnet::peerClosed(socket_)) return true;
  close();
  if (outage_.begin()) {
    report_.report(Severity::Warning, "forwarding: the collector " + to.text() +
                                          " closed the connection; reconnecting");
  }
  return false;
}

StreamConnection::Connect StreamConnection::connect(const fwdnet::Address& to,
                                                    const std::string& host) {
  int error = 0;
  socket_ = fwdnet::openSocket(to.family(), SOCK_STREAM);
  if (socket_ == fwdnet::kInvalidSocket || !fwdnet::setNonBlocking(socket_)) {
    error = fwdnet::lastError();
  } else if (::connect(socket_, reinterpret_cast<const sockaddr*>(&to.storage), to.length) != 0) {
    error = fwdnet::lastError();
    if (fwdnet::connectInProgress(error)) {
      error = 0;
      const auto giveUp = Clock::now() + kConnectTimeout;
      fwdnet::WaitResult waited = fwdnet::WaitResult::Timeout;
      while (waited == fwdnet::WaitResult::Timeout && Clock::now() < giveUp && !drain_.over()) {
        waited = fwdnet::waitWritable(socket_, kWaitSlice);
      }
      if (waited == fwdnet::WaitResult::Ready) {
        error = fwdnet::pendingError(socket_);
      } else if (waited == fwdnet::WaitResult::Failed) {
        error = fwdnet::lastError();
      } else {
        error = -1;
      }
    }
  }
  if (error != 0) {
    if (outage_.begin()) {
      report_.report(Severity::Warning,
                     "forwarding: cannot connect to " + to.text() + " for \"" + host + "\": " +
                         (error == -1 ? std::string("timed out") : fwdnet::errorText(error)) +
                         "; retrying");
    }
    close();
    return Connect::Failed;
  }
  up_ = true;
  if (!outage_.end()) return Connect::Connected;
  report_.report(Severity::Info, "forwarding: connected to " + to.text() + " again");
  return Connect::Reconnected;
}

StreamConnection::Send StreamConnection::send(MessageBatch& batch, const fwdnet::Address& to) {
  frames_.clear();
  frameEnds_.clear();
  batch.forEach([this](std::string_view message) {
    appendOctetCountedFrame(frames_, message);
    frameEnds_.push_back(frames_.size());
  });
  std::size_t sent = 0;
  std::size_t done = 0;
  while (sent < frames_.size()) {
    const long wrote = fwdnet::sendSome(socket_, frames_.data() + sent, frames_.size() - sent);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
      while (done < frameEnds_.size() && frameEnds_[done] <= sent) {
        batch.popFront();
        tally_.sent(1);
        ++done;
      }
      continue;
    }
    const int error = fwdnet::lastError();
    if (wrote < 0 && fwdnet::wouldBlock(error)) {
      if (drain_.over()) return Send::DrainOver;
      if (fwdnet::waitWritable(socket_, kWaitSlice) != fwdnet::WaitResult::Failed) continue;
    }
    if (outage_.begin()) {
      report_.report(Severity::Warning, "forwarding: sending to " + to.text() + " failed: " +
                                            fwdnet::errorText(error) + "; reconnecting");
    }
    close();
    return Send::Failed;
  }
  return Send::Sent;
}

}  // namespace wsengine
