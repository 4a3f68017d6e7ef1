// What every receive thread of one run shares: where records go, where
// reports go, the stop request, where a thread says that it failed and the
// environment the threads run in.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "env/env.h"
#include "receive/connection_table.h"
#include "records/record.h"
#include "report/report_path.h"
#include "tls/tls_session.h"

namespace wsengine {

// TCP: the largest message a frame may carry, unless configured otherwise.
inline constexpr std::size_t kDefaultMaxMessage = 65536;
// TCP: how long a connection may stay silent inside a frame, unless configured otherwise.
inline constexpr std::chrono::milliseconds kDefaultFrameTimeout{10000};
// TCP: how long a frame may take from its first byte to its end, unless configured otherwise.
inline constexpr std::chrono::milliseconds kDefaultFrameDeadline{60000};
// TCP: the bytes all unfinished frames may hold together, unless configured otherwise.
inline constexpr std::size_t kDefaultHeldBudget = std::size_t{64} << 20;
// TCP: the connections served at once, in all and from one sender address,
// unless configured otherwise.
inline constexpr std::size_t kDefaultMaxConnections = 4096;
inline constexpr std::size_t kDefaultMaxPerSender = 256;

// What ended a receive thread before it was asked to stop.
enum class ReceiveFailure {
  UdpSocketFailed,   // the UDP socket reported an error receive cannot go on from
  AcceptFailed,      // the accept thread's socket or wait failed
  ConnectionFailed,  // a connection thread's wait failed
};

struct ReceiveContext {
  RecordSink* sink = nullptr;
  const ReportPath* report = nullptr;
  // Set once by stop; read by every receive thread.
  std::atomic<bool> stopping{false};
  // Called at most once per failing thread, from that thread.
  std::function<void(ReceiveFailure, const std::string&)> onFailure;
  // TCP: the largest message a frame may carry.
  std::size_t maxMessage = kDefaultMaxMessage;
  // TCP: a connection silent this long inside a frame is closed.
  std::chrono::milliseconds frameTimeout = kDefaultFrameTimeout;
  // TCP: a frame not ended this long after its first byte closes its connection.
  std::chrono::milliseconds frameDeadline = kDefaultFrameDeadline;
  // TCP: the bytes all unfinished frames may hold together; each of the
  // connectionThreads threads keeps its connections within its equal share.
  std::size_t heldBudget = kDefaultHeldBudget;
  int connectionThreads = 1;
  // TCP: who is connected, by sender address. Shared by the accept thread
  // and every connection thread; REQUIRES: set before they start.
  ConnectionTable* connectionTable = nullptr;
  // At stop, how long the threads may go on taking what is already queued.
  std::chrono::milliseconds stopDrain{250};
  // Where the threads are made and joined and where they wait.
  Env* env = &Env::standard();
  // tls:// listeners: the server context every connection's session uses;
  // REQUIRES: set before the threads start when the run listens on one. A
  // connection whose handshake has not ended within frameTimeout of its
  // adoption is closed (it counts against the connection limits meanwhile).
  std::shared_ptr<const tls::Context> tlsServer;
};

// Called by a receive thread that ends before it was asked to stop: reports at
// once on the report path (an error) that the thread at `where` ended for
// `why` and that receiving there stopped, then tells the run through
// onFailure. Never throws: out of memory the report is the bare fact.
inline void receiveThreadEnded(const ReceiveContext& context, ReceiveFailure failure,
                               std::string_view where, std::string_view why) noexcept {
  std::string_view thread = "UDP receive thread";
  if (failure == ReceiveFailure::AcceptFailed) thread = "TCP accept thread";
  if (failure == ReceiveFailure::ConnectionFailed) thread = "TCP connection thread";
  try {
    std::string text(where);
    text.append(": ").append(thread).append(" ended: ").append(why);
    text.append("; receiving there stopped");
    context.report->report(Severity::Error, text);
  } catch (...) {
    context.report->report(Severity::Error, "a receive thread ended; receiving there stopped");
  }
  try {
    if (context.onFailure) context.onFailure(failure, std::string(why));
  } catch (...) {
    // The report above has said it.
  }
}

}  // namespace wsengine
