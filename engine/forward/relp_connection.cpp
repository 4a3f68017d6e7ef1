#include "forward/relp_connection.h"

#include "forward/relp_frame.h"
#include "forward/stream_connect.h"
#include "sockets/socket_wait.h"
#include "sockets/stream_health.h"
#include "sockets/streams.h"

namespace wsengine {

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait on the socket lasts before the drain time and the
// acknowledgement timeout are looked at again.
constexpr int kWaitSliceMs = 100;
// The most bytes read at once.
constexpr std::size_t kReadSize = std::size_t{16} * 1024;

std::string firstLine(std::string_view data) {
  return std::string(data.substr(0, data.find('\n')));
}

}  // namespace

RelpConnection::RelpConnection(const ReportPath& report, const DrainDeadline& drain,
                               ForwardTally& tally, std::chrono::milliseconds ackTimeout)
    : report_(report), drain_(drain), tally_(tally), ackTimeout_(ackTimeout) {}

void RelpConnection::drop() {
  net::closeSocket(socket_);
  socket_ = net::kInvalidSocket;
  up_ = false;
  out_.clear();
  outSent_ = 0;
  in_.clear();
}

void RelpConnection::close() {
  if (up_) {
    std::string frame;
    relp::appendFrame(frame, txnr_, "close", {});
    (void)net::sendSome(socket_, frame.data(), frame.size());
  }
  drop();
}

bool RelpConnection::stillUp(const net::Address& to) {
  if (!up_) return false;
  if (!net::peerClosed(socket_)) return true;
  drop();
  if (outage_.begin()) {
    report_.report(Severity::Warning, "forwarding: the collector " + to.text() +
                                          " closed the RELP session; reconnecting");
  }
  return false;
}

RelpConnection::Connect RelpConnection::connect(const net::Address& to, const std::string& host) {
  const int error = connectStream(socket_, to, drain_);
  std::string why;
  if (error != 0) {
    why = "cannot connect to " + to.text() + " for \"" + host +
          "\": " + (error == -1 ? std::string("timed out") : net::errorText(error));
  } else {
    up_ = true;
    // Keepalive and TCP_USER_TIMEOUT notice a silent collector even while no
    // command waits for its answer.
    net::detectDeadLink(socket_, tally_.settings().deadLink);
    txnr_ = 1;
    opened_ = false;
    openAnswer_.clear();
    batch_ = nullptr;
    messages_.clear();
    txnrs_.clear();
    codes_.clear();
    answered_ = 0;
    relp::appendFrame(out_, txnr_, "open", relp::openOffers());
    txnr_ = relp::nextTxnr(txnr_);
    lastAnswer_ = Clock::now();
    const Wait waited = exchange([this] { return opened_; }, why);
    if (waited == Wait::Timeout) why = "the drain time ran out";
    if (waited == Wait::Ready && !relp::openAccepted(openAnswer_)) {
      why = "the collector refused the session: \"" + firstLine(openAnswer_) + "\"";
    } else if (waited == Wait::Ready) {
      why.clear();
    }
    if (!why.empty()) why = "cannot open a RELP session with " + to.text() + ": " + why;
  }
  if (!why.empty()) {
    if (outage_.begin()) report_.report(Severity::Warning, "forwarding: " + why + "; retrying");
    drop();
    return Connect::Failed;
  }
  if (!outage_.end()) return Connect::Connected;
  report_.report(Severity::Info, "forwarding: connected to " + to.text() + " again");
  return Connect::Reconnected;
}

RelpConnection::Send RelpConnection::send(MessageBatch& batch, const net::Address& to) {
  batch_ = &batch;
  messages_.clear();
  txnrs_.clear();
  codes_.clear();
  answered_ = 0;
  batch.forEach([this](std::string_view message) { messages_.push_back(message); });
  lastAnswer_ = Clock::now();
  // Keeps the window full: more commands go out as answers come in.
  const auto allAnswered = [this] {
    while (txnrs_.size() < messages_.size() && txnrs_.size() - answered_ < kWindow) {
      relp::appendFrame(out_, txnr_, "syslog", messages_[txnrs_.size()]);
      txnrs_.push_back(txnr_);
      codes_.push_back(0);
      txnr_ = relp::nextTxnr(txnr_);
      if (unanswered_ > 0) {
        --unanswered_;
        tally_.resent.fetch_add(1, std::memory_order_relaxed);
      }
    }
    return answered_ == messages_.size();
  };
  std::string why;
  const Wait waited = exchange(allAnswered, why);
  batch_ = nullptr;
  if (waited == Wait::Ready) return Send::Sent;
  // What was sent and not answered goes out again on the next session.
  unanswered_ += txnrs_.size() - answered_;
  if (waited == Wait::Timeout) {
    drop();
    return Send::DrainOver;
  }
  return fail(to, why);
}

RelpConnection::Send RelpConnection::fail(const net::Address& to, const std::string& why) {
  if (outage_.begin()) {
    report_.report(Severity::Warning,
                   "forwarding: the RELP session with " + to.text() + " ended: " + why +
                       "; reconnecting to send the unacknowledged records again");
  }
  drop();
  return Send::Failed;
}

template <typename Done>
RelpConnection::Wait RelpConnection::exchange(Done done, std::string& why) {
  for (;;) {
    if (done()) return Wait::Ready;
    if (drain_.over()) return Wait::Timeout;
    if (Clock::now() - lastAnswer_ >= ackTimeout_) {
      why = "no answer for " + std::to_string(ackTimeout_.count()) + " ms";
      return Wait::Failed;
    }
    net::PollEntry entry{};
    entry.fd = socket_;
    entry.events = POLLIN;
    if (outSent_ < out_.size()) entry.events |= POLLOUT;
    const int ready = net::pollSockets(&entry, 1, kWaitSliceMs);
    if (ready < 0) {
      why = "waiting on the socket failed: " + net::errorText(net::lastError());
      return Wait::Failed;
    }
    if (ready == 0) continue;
    if ((entry.revents & POLLOUT) != 0) {
      const long wrote = net::sendSome(socket_, out_.data() + outSent_, out_.size() - outSent_);
      if (wrote > 0) {
        outSent_ += static_cast<std::size_t>(wrote);
        if (outSent_ == out_.size()) {
          out_.clear();
          outSent_ = 0;
        }
      } else {
        const int error = net::lastError();
        if (wrote == 0 || (!net::wouldBlock(error) && !net::interrupted(error))) {
          why = "sending failed: " + net::errorText(error);
          return Wait::Failed;
        }
      }
    }
    if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const std::size_t had = in_.size();
      in_.resize(had + kReadSize);
      const long got = net::receiveSome(socket_, in_.data() + had, kReadSize);
      in_.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
      if (got == 0) {
        why = "the collector closed the connection";
        return Wait::Failed;
      }
      if (got < 0) {
        const int error = net::lastError();
        if (!net::wouldBlock(error) && !net::interrupted(error)) {
          why = "receiving failed: " + net::errorText(error);
          return Wait::Failed;
        }
      }
      if (!takeAnswers(why)) return Wait::Failed;
    }
  }
}

bool RelpConnection::takeAnswers(std::string& why) {
  std::size_t at = 0;
  for (;;) {
    relp::Frame frame;
    std::size_t used = 0;
    const relp::Parse parsed = relp::parseFrame(std::string_view(in_).substr(at), frame, used);
    if (parsed == relp::Parse::NeedMore) break;
    if (parsed == relp::Parse::Bad) {
      why = "the collector sent what is not RELP";
      return false;
    }
    at += used;
    if (frame.command == "serverclose") {
      why = "the collector closed the session (serverclose)";
      return false;
    }
    if (frame.command != "rsp") {
      why = "the collector sent an unexpected \"" + std::string(frame.command) + "\" command";
      return false;
    }
    if (!answerOne(frame.txnr, frame.data, why)) return false;
  }
  in_.erase(0, at);
  return true;
}

bool RelpConnection::answerOne(std::uint32_t txnr, std::string_view data, std::string& why) {
  const int code = relp::responseCode(data);
  if (code == 0) {
    why = "the collector sent an answer without a code";
    return false;
  }
  if (!opened_) {
    if (txnr != 1) {
      why = "the collector answered command " + std::to_string(txnr) + " before the open";
      return false;
    }
    opened_ = true;
    openAnswer_.assign(data.data(), data.size());
    lastAnswer_ = Clock::now();
    return true;
  }
  std::size_t at = answered_;
  while (at < txnrs_.size() && (txnrs_[at] != txnr || codes_[at] != 0)) ++at;
  if (at == txnrs_.size()) {
    why = "the collector answered command " + std::to_string(txnr) + ", which awaits no answer";
    return false;
  }
  codes_[at] = code;
  lastAnswer_ = Clock::now();
  // The records leave the batch oldest first, as far as they are answered.
  while (answered_ < codes_.size() && codes_[answered_] != 0) {
    if (codes_[answered_] == 200) {
      batch_->popFront();
      tally_.sent(1);
      tally_.acknowledged.fetch_add(1, std::memory_order_relaxed);
      (void)refused_.end();
    } else {
      batch_->popFront();
      tally_.droppedInFlight(tally_.droppedSendError);
      if (refused_.begin()) {
        report_.report(Severity::Warning,
                       "forwarding: the collector refused a record with code " +
                           std::to_string(codes_[answered_]) +
                           "; every refused record is counted (droppedSendError)");
      }
    }
    ++answered_;
  }
  return true;
}

}  // namespace wsengine
