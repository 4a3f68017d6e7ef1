// Who is connected over TCP, by sender address (the peer's IP, any port):
// the accept thread admits each new connection against the limits in all and
// per sender, and asks the connection threads to close one connection of the
// busiest sender when a newcomer needs its room. It also sums the bytes the
// connection threads hold in unfinished frames. Safe for concurrent use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "report/report_episode.h"
#include "sync/mutex.h"

namespace wsengine {

// The sender address of a peer text "IP:PORT" or "[IPv6]:PORT": the IP.
std::string senderOf(const std::string& peer);

class ConnectionTable {
 public:
  ConnectionTable(std::size_t maxConnections, std::size_t maxPerSender);
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  enum class Verdict {
    Admitted,    // counted; the connection is served
    MadeRoom,    // counted, and one connection of `busiest` is to give way
    OverSender,  // not counted: its sender has maxPerSender connections
    OverTotal,   // not counted: maxConnections are served, or no room can be made
  };
  struct Admission {
    Verdict verdict = Verdict::Admitted;
    std::string busiest;  // MadeRoom: the sender that gives a connection up
  };
  // Admits a connection of `sender`. With `shortOfRoom` (the process is at
  // its descriptor ceiling) a sender holding fewer connections than the
  // busiest one is admitted all the same: the busiest sender is asked to give
  // one connection up (takeShed()). While none is served, the newcomer is
  // admitted (none can give way); any other newcomer is refused.
  Admission admit(const std::string& sender, bool shortOfRoom) WS_EXCLUDES(mutex_);
  // A connection of `sender` admitted earlier has closed.
  void release(const std::string& sender) WS_EXCLUDES(mutex_);
  std::size_t total() const WS_EXCLUDES(mutex_);
  std::size_t maxPerSender() const { return maxPerSender_; }
  // Connections of `sender` served now.
  std::size_t of(const std::string& sender) const WS_EXCLUDES(mutex_);

  // True while some sender is asked to give a connection up.
  bool shedAsked() const { return shedAsked_.load(std::memory_order_acquire) > 0; }
  // True (and the request taken) when a connection of `sender` is to be
  // closed to make room; the caller closes one.
  bool takeShed(const std::string& sender) WS_EXCLUDES(mutex_);

  // The bytes held in unfinished frames: each connection thread adds what
  // its connections take and subtracts what they give back.
  void addHeld(std::int64_t delta) { held_.fetch_add(delta, std::memory_order_relaxed); }
  std::int64_t held() const { return held_.load(std::memory_order_relaxed); }
  // Once per episode of unfinished frames over their budget: true when a
  // connection closed for the budget begins one (the caller reports it).
  bool overBudget() WS_EXCLUDES(mutex_);
  // True when an episode over the budget was going on and held() is at most
  // `low` now: it has ended (the caller may report that).
  bool backWithinBudget(std::int64_t low) WS_EXCLUDES(mutex_);

 private:
  const std::size_t maxConnections_;
  const std::size_t maxPerSender_;
  std::atomic<std::int64_t> held_{0};
  std::atomic<std::size_t> shedAsked_{0};
  // Mirrors overBudget_.active(), so that the connection threads look at the
  // episode without the lock while none goes on.
  std::atomic<bool> overBudgetActive_{false};

  // State below is protected by mutex_.
  mutable Mutex mutex_;
  std::map<std::string, std::size_t> bySender_ WS_GUARDED_BY(mutex_);
  std::size_t total_ WS_GUARDED_BY(mutex_) = 0;
  // Per sender: connections it is asked to give up and has not yet.
  std::map<std::string, std::size_t> shed_ WS_GUARDED_BY(mutex_);
  ReportEpisode overBudget_ WS_GUARDED_BY(mutex_);
};

}  // namespace wsengine
