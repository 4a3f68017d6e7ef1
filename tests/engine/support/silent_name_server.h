// The system's resolver against a name server that never answers, without
// leaving the machine: a child process with a user, network and mount
// namespace of its own, where loopback is the only interface,
// /etc/resolv.conf names 127.0.0.1 (long timeouts) and /etc/nsswitch.conf
// asks the files and DNS only, and where a UDP socket on 127.0.0.1:53 takes
// the queries and answers none. Linux only.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace wstest {

class SilentNameServer {
 public:
  explicit SilentNameServer(int socket) : socket_(socket) {}
  // True once a query has come in since the last call, waiting at most
  // `limit` for one.
  bool waitForQuery(std::chrono::milliseconds limit);

 private:
  int socket_;
};

struct IsolatedResult {
  int code;            // 0 passed, 1 failed, 2 skipped (the namespace cannot be made)
  std::string output;  // why it failed or was skipped
};

// The parent's half of running an isolated child: reads what child `pid`
// writes on `readFd` (closing it) until the child ends, and then its exit
// code. A child not ended within `limit` is hung: it is killed by its pid.
IsolatedResult awaitIsolatedChild(int pid, int readFd, std::chrono::seconds limit);

// Runs `body` in such a child and waits for it. `body` returns what went
// wrong, or nothing; it runs in the child only. Off loopback nothing can be
// reached from there: the child has no other interface.
IsolatedResult withSilentNameServer(const std::function<std::string(SilentNameServer&)>& body);

}  // namespace wstest
