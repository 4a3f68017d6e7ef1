#include "forward/stream_connection.h"

#include <chrono>

#include "forward/octet_counting.h"
#include "forward/stream_connect.h"
#include "sockets/socket_wait.h"
#include "sockets/stream_health.h"
#include "sockets/streams.h"

namespace wsengine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kHandshakeTimeout{10000};
// How long one wait on a socket lasts before the drain time is looked at again.
constexpr std::chrono::milliseconds kWaitSlice{100};

}  // namespace

StreamConnection::StreamConnection(const ReportPath& report, const DrainDeadline& drain,
                                   ForwardTally& tally, std::optional<ForwardTlsSettings> tls)
    : report_(report), drain_(drain), tally_(tally), tls_(std::move(tls)) {}

void StreamConnection::close() {
  if (session_) {
    // What the collector sent and nobody read (session tickets) would make
    // the close a reset, which may cost the collector what it has not read.
    char discard[4096];
    std::size_t got = 0;
    for (int read = 0; read < 16 && session_->read(discard, sizeof discard, got) == tls::Io::Done;
         ++read) {
    }
    session_->shutdown();
  }
  session_.reset();
  net::closeSocket(socket_);
  socket_ = net::kInvalidSocket;
  up_ = false;
}

bool StreamConnection::stillUp(const net::Address& to) {
  if (!up_) return false;
  if (session_) {
    // What the collector sends (session tickets, its close) goes through the
    // session, never around it.
    char discard[4096];
    for (int read = 0; read < 16; ++read) {
      std::size_t got = 0;
      const tls::Io io = session_->read(discard, sizeof discard, got);
      if (io == tls::Io::WantRead || io == tls::Io::WantWrite) return true;
      if (io != tls::Io::Done) break;
      if (read == 15) return true;
    }
  } else if (!net::peerClosed(socket_)) {
    return true;
  }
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
  const int error = connectStream(socket_, to, drain_);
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
  net::detectDeadLink(socket_, tally_.settings().deadLink);
  if (tls_ && !startTls(to, host)) {
    close();
    return Connect::Failed;
  }
  up_ = true;
  unacked_.connected();
  const bool refusedBefore = refused_.end();
  if (!outage_.end() && !refusedBefore) return Connect::Connected;
  report_.report(Severity::Info, "forwarding: connected to " + to.text() + " again");
  return Connect::Reconnected;
}

bool StreamConnection::startTls(const net::Address& to, const std::string& host) {
  const std::string name = tls_->name.empty() ? host : tls_->name;
  std::string why;
  if (!tlsContext_) {
    tlsContext_ = tls::Context::client({tls_->caFile, tls_->certFile, tls_->keyFile}, why);
  }
  if (tlsContext_) session_ = tls::Session::client(*tlsContext_, socket_, name, why);
  if (session_) {
    const auto giveUp = Clock::now() + kHandshakeTimeout;
    for (;;) {
      const tls::Io io = session_->handshake();
      if (io == tls::Io::Done) return true;
      if (io != tls::Io::WantRead && io != tls::Io::WantWrite) {
        why = session_->why();
        break;
      }
      if (Clock::now() >= giveUp || drain_.over()) {
        why = "the collector did not finish the handshake within " +
              std::to_string(kHandshakeTimeout.count() / 1000) + " s";
        break;
      }
      if (!waitFor(io == tls::Io::WantRead)) {
        why = net::errorText(net::lastError());
        break;
      }
    }
  }
  session_.reset();
  if (refused_.begin()) {
    report_.report(Severity::Warning, "forwarding: TLS with " + to.text() + " for \"" + name +
                                          "\" refused: " + why + "; retrying");
  }
  return false;
}

bool StreamConnection::waitFor(bool read) {
  if (!read) return net::waitWritable(socket_, kWaitSlice) != net::WaitResult::Failed;
  net::PollEntry entry{};
  entry.fd = socket_;
  entry.events = POLLIN;
  return net::pollSockets(&entry, 1, static_cast<int>(kWaitSlice.count())) >= 0;
}

long StreamConnection::writeSome(const char* data, std::size_t size, bool& blocked,
                                 std::string& why) {
  blocked = false;
  writeWaitsForRead_ = false;
  if (!session_) {
    const long wrote = net::sendSome(socket_, data, size);
    if (wrote < 0) {
      const int error = net::lastError();
      blocked = net::wouldBlock(error);
      if (!blocked) why = net::errorText(error);
    }
    return wrote;
  }
  std::size_t wrote = 0;
  switch (session_->write(data, size, wrote)) {
    case tls::Io::Done:
      return static_cast<long>(wrote);
    case tls::Io::WantRead:
      writeWaitsForRead_ = true;
      blocked = true;
      return -1;
    case tls::Io::WantWrite:
      blocked = true;
      return -1;
    case tls::Io::Closed:
      why = "the collector ended the TLS session";
      if (!session_->why().empty()) why = session_->why();
      return -1;
    case tls::Io::Failed:
      break;
  }
  why = session_->why();
  return -1;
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
    bool blocked = false;
    std::string why;
    const long wrote = writeSome(frames_.data() + sent, frames_.size() - sent, blocked, why);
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
    if (blocked) {
      if (drain_.over()) return Send::DrainOver;
      if (waitFor(writeWaitsForRead_)) continue;
      why = net::errorText(net::lastError());
    }
    if (why.empty()) why = "the connection took no bytes";
    if (outage_.begin()) {
      report_.report(Severity::Warning,
                     "forwarding: sending to " + to.text() + " failed: " + why + "; reconnecting");
    }
    tally_.lostOnBrokenConnection(unacked_.broke(net::unacknowledgedBytes(socket_)));
    close();
    return Send::Failed;
  }
  return Send::Sent;
}

}  // namespace wsengine
