// The collector the forwarder sends to: its host as given, looked up through
// a NameResolver at start, every resolve interval and when a send or connect
// failed, and the address in use among those the host resolves to. A lookup
// is started and then polled, never waited for: meanwhile the address in use
// stays what it was. Reports, once per episode, a host that does not resolve
// and that it resolves again, and each move to a new address. Used by the
// sender thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "forward/forward_settings.h"
#include "forward/name_resolver.h"
#include "report/report_episode.h"
#include "report/report_path.h"
#include "sockets/socket_address.h"

namespace wsengine {

class ForwardTarget {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Refresh {
    Ready,       // the address in use is the one it was, or the first ever
    Moved,       // the host no longer resolves to the old address; a new one is in use
    Unresolved,  // the host has never resolved: there is no address
    Waiting,     // the host has never resolved and its lookup is under way: no address yet
  };

  // How often a lookup under way is polled.
  static constexpr std::chrono::milliseconds kPollInterval{10};

  // REQUIRES: `resolver` and `report` outlive the target.
  ForwardTarget(std::string host, int port, ForwardTransport transport,
                std::chrono::seconds resolveInterval, const NameResolver& resolver,
                const ReportPath& report);

  // Starts a lookup when one is due (see resolveAt()) or asked for by
  // resolveSoon(), polls the one under way, and says what became of the
  // address in use. A host that resolved before keeps its last addresses
  // (Ready) while a lookup is under way and when one fails. Never waits.
  Refresh refresh();

  // When refresh() is next due: the distant past until the host has resolved
  // once, the next poll while a lookup is under way.
  Clock::time_point resolveAt() const;
  // The next refresh() starts a lookup, due or not, once none is under way.
  void resolveSoon() { resolveNow_ = true; }

  // The address in use. REQUIRES: refresh() returned Ready or Moved once.
  const net::Address& address() const { return addresses_[index_]; }
  // Makes the next of the host's addresses the one in use (after the first
  // one failed to connect), round the list.
  void useNextAddress() { index_ = (index_ + 1) % addresses_.size(); }

  const std::string& host() const { return host_; }

 private:
  const std::string host_;
  const int port_;
  const ForwardTransport transport_;
  const std::chrono::seconds resolveInterval_;
  const NameResolver& resolver_;
  const ReportPath& report_;

  std::unique_ptr<NameLookup> lookup_;   // the one under way; null when none
  std::vector<net::Address> addresses_;  // of the last resolution that worked
  std::size_t index_ = 0;                // the one in use
  bool resolved_ = false;
  bool resolveNow_ = false;
  Clock::time_point nextResolve_{};
  ReportEpisode unresolved_;
};

}  // namespace wsengine
