// Wakes threads that wait in net::pollSockets(): a loopback UDP socket
// connected to itself, so it works in every platform's wait and nobody else
// can make it readable.
// notify() and drain() are safe from any thread.
#pragma once

#include <memory>
#include <string>

#include "sockets/sockets.h"

namespace wsengine {

class Waker {
 public:
  // Null when the socket cannot be made; `why` then says why.
  static std::unique_ptr<Waker> create(std::string& why);
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Makes handle() readable until the next drain().
  void notify() noexcept;
  // Reads every pending wake-up.
  void drain() noexcept;
  net::SocketHandle handle() const { return handle_; }

 private:
  explicit Waker(net::SocketHandle handle) : handle_(handle) {}
  net::SocketHandle handle_;
};

}  // namespace wsengine
