// A socket bound to one listen address: a UDP socket ready to receive, or a
// TCP socket listening. Owns the handle and closes it when destroyed.
#pragma once

#include <memory>
#include <string>

#include "receive/listen_address.h"
#include "sockets/sockets.h"

namespace wsengine {

class ListenSocket {
 public:
  enum class Failure { None, AddressInUse, BadAddress, SocketFailed };

  struct Opened {
    std::unique_ptr<ListenSocket> socket;  // null on failure
    Failure failure = Failure::None;
    std::string why;  // set on failure
  };

  // Resolves, creates, binds (and for TCP listens on) `address`. For UDP,
  // asks for a receive buffer of `receiveBuffer` bytes (net::askReceiveBuffer)
  // and keeps what the system granted. Sockets are non-blocking and not
  // inherited by child processes.
  static Opened open(const ListenAddress& address, int receiveBuffer);

  ~ListenSocket();
  ListenSocket(const ListenSocket&) = delete;
  ListenSocket& operator=(const ListenSocket&) = delete;

  const ListenAddress& address() const { return address_; }
  net::SocketHandle handle() const { return handle_; }
  // "udp://127.0.0.1:40123": the address as bound, with the real port.
  const std::string& boundText() const { return boundText_; }
  // The receive buffer the kernel granted (UDP), in bytes; 0 when unknown.
  int receiveBufferGranted() const { return receiveBufferGranted_; }

 private:
  ListenSocket(ListenAddress address, net::SocketHandle handle);

  ListenAddress address_;
  net::SocketHandle handle_;
  std::string boundText_;
  int receiveBufferGranted_ = 0;
};

}  // namespace wsengine
