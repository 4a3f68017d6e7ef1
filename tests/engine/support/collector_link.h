// A collector across a link that the test can cut without either end
// knowing: a child process with a user and network namespace of its own
// (the engine's side, 192.0.2.1), and in it a grandchild with a network
// namespace of its own (the collector's side, 192.0.2.2) running a TCP
// LoopbackReceiver, joined by a veth pair. cut() makes nftables drop every
// packet to and from the collector; heal() lets them through again. Nothing
// there reaches the machine's own network. Linux only; needs ip(8) and nft(8).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "forward/forward_settings.h"
#include "support/silent_name_server.h"

namespace wstest {

class CollectorLink {
 public:
  static constexpr const char* kCollectorAddress = "192.0.2.2";
  static constexpr int kCollectorPort = 6514;

  // Asks the collector through `ask`, hears on `answer`, reads `file`.
  CollectorLink(int ask, int answer, std::string file)
      : ask_(ask), answer_(answer), file_(std::move(file)) {}

  // Drops, or lets through again, every packet between the two sides; what
  // went wrong, or nothing.
  std::string cut();
  std::string heal();
  // The messages the collector has received so far, in order; empty with
  // `why` set when it cannot tell.
  std::vector<std::string> collected(std::string& why);

 private:
  int ask_;
  int answer_;
  std::string file_;
};

// Runs `body` in such a child and waits for it, at most `limit` seconds; the
// collector speaks `transport` (TCP or RELP). `body` returns what went wrong,
// or nothing. Code 2 (skipped) when the namespaces, the link or the tools are
// not there.
IsolatedResult withCollectorLink(
    int limitSeconds, const std::function<std::string(CollectorLink&)>& body,
    wsengine::ForwardTransport transport = wsengine::ForwardTransport::Tcp);

}  // namespace wstest
