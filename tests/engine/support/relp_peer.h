// A RELP collector of the test's own, on 127.0.0.1 and a port the kernel
// picked, that follows a script per session: how many syslog commands it
// answers with 200 and what it does then (answers all, goes silent, closes,
// sends what is not RELP or "serverclose", refuses one record with 500, or
// answers in reverse order). It keeps every record it was sent, per session,
// in order. One thread of its own serves one session at a time; the
// accessors are safe to call from the test's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sockets/sockets.h"

namespace wstest {

struct RelpSessionScript {
  enum class Then {
    AnswerAll,    // every command answered, at once (the default past the script)
    Silent,       // after `answered`, nothing more is answered
    Close,        // after `answered`, the connection is closed
    Garbage,      // after `answered`, bytes that are not RELP
    ServerClose,  // after `answered`, "0 serverclose 0" and the connection closed
    RefuseNext,   // the command after `answered` is answered 500, then all 200
    Reverse,      // answers held back and sent in reverse order, `answered` at a time
    RefuseOpen,   // the open is answered 500
  };
  std::size_t answered = 0;
  Then then = Then::AnswerAll;
};

class RelpPeer {
 public:
  // Throws std::runtime_error when it cannot listen.
  explicit RelpPeer(std::vector<RelpSessionScript> script);
  RelpPeer(const RelpPeer&) = delete;
  RelpPeer& operator=(const RelpPeer&) = delete;
  ~RelpPeer();

  int port() const { return port_; }
  // The records of each session so far, oldest first.
  std::vector<std::vector<std::string>> sessions() const;
  // The records answered with 200, over all sessions, in answer order.
  std::vector<std::string> acknowledged() const;
  // Waits at most `timeout` until `count` records have been answered with 200.
  bool waitForAcknowledged(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void run();
  void serve(wsengine::net::SocketHandle socket, const RelpSessionScript& script);

  wsengine::net::SocketLibrary library_;  // the socket layer, up while the peer lives
  std::vector<RelpSessionScript> script_;
  wsengine::net::SocketHandle listener_ = wsengine::net::kInvalidSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> sessions_;
  std::vector<std::string> acknowledged_;
  std::thread thread_;
};

}  // namespace wstest
