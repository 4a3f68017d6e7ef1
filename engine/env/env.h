// What the engine asks of its surroundings at the points a run can fail for
// reasons outside it: starting the socket layer, making and joining its
// threads, waiting for its sockets, accepting connections. Env::standard() does each the plain way;
// an EnvWrapper forwards every call to another Env, so that a subclass can
// change one call (inject a fault) and leave the rest. Implementations are
// safe for concurrent use: the calls come from every thread of a run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sockets/sockets.h"
#include "sockets/streams.h"

namespace wsengine {

// Which of the engine's threads a call is about.
enum class ThreadRole { UdpReceive, Accept, Connection, Counters };

class Env {
 public:
  Env() = default;
  virtual ~Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // The plain one, for the life of the process.
  static Env& standard();

  // Starts the socket layer, held while the result lives. Null when it
  // cannot be started; `why` then says why.
  virtual std::unique_ptr<net::SocketLibrary> startSocketLibrary(std::string& why) = 0;
  // A new thread of `role` running `body`; Env::standard() names it for its
  // role (ws-udp, ws-accept, ws-tcp). Throws std::system_error when no
  // thread can be made (nothing runs then).
  virtual std::thread startThread(ThreadRole role, std::function<void()> body) = 0;
  // Waits until `thread` of `role` has ended. Throws std::system_error when
  // the wait fails. REQUIRES: `thread` is joinable.
  virtual void joinThread(ThreadRole role, std::thread& thread) = 0;
  // The receive threads' wait, as net::pollSockets(): the number of ready
  // entries, 0 on timeout, -1 when the wait failed, `why` then says why.
  virtual int waitForSockets(ThreadRole role, net::PollEntry* entries, std::size_t count,
                             int timeoutMs, std::string& why) = 0;
  // The accept thread's accept, as net::acceptConnection(): the connection
  // taken off `listener`, `peer` its address; kInvalidSocket when none was
  // taken, `error` then holds the socket error code.
  virtual net::SocketHandle acceptConnection(net::SocketHandle listener, net::Address& peer,
                                             int& error) = 0;
};

// Forwards every call to `target`. REQUIRES: `target` outlives the wrapper.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}

  Env& target() const { return target_; }

  std::unique_ptr<net::SocketLibrary> startSocketLibrary(std::string& why) override {
    return target_.startSocketLibrary(why);
  }
  std::thread startThread(ThreadRole role, std::function<void()> body) override {
    return target_.startThread(role, std::move(body));
  }
  void joinThread(ThreadRole role, std::thread& thread) override {
    target_.joinThread(role, thread);
  }
  int waitForSockets(ThreadRole role, net::PollEntry* entries, std::size_t count, int timeoutMs,
                     std::string& why) override {
    return target_.waitForSockets(role, entries, count, timeoutMs, why);
  }
  net::SocketHandle acceptConnection(net::SocketHandle listener, net::Address& peer,
                                     int& error) override {
    return target_.acceptConnection(listener, peer, error);
  }

 private:
  Env& target_;
};

}  // namespace wsengine
