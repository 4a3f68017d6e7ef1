// A socket bound to one listen address: a UDP socket ready to receive, or a
// TCP socket listening. Owns the handle and closes it when destroyed. Several
// UDP sockets may share one address as a group (openGroupMember), the kernel
// giving each sender's datagrams to one of them.
#pragma once

#include <atomic>
#include <cstdint>

#include <memory>
#include <string>

#include "receive/listen_address.h"
#include "sockets/datagrams.h"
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
  // UDP: one more socket on the address and port `first` is bound to, with
  // the same receive buffer request, in one group with it. REQUIRES: `first`
  // is a UDP socket whose openToGroup() returned true.
  static Opened openGroupMember(const ListenSocket& first, int receiveBuffer);

  // UDP: lets openGroupMember() bind more sockets beside this one; false
  // where the platform has no group that keeps each sender on one socket
  // (net::shareDatagramPort). Sockets of other engines are still refused:
  // they ask for their port alone.
  bool openToGroup() const { return net::shareDatagramPort(handle_); }
  // True for a socket made by openGroupMember(): the first of its group
  // stands for the address.
  bool groupMember() const { return groupMember_; }

  ~ListenSocket();
  ListenSocket(const ListenSocket&) = delete;
  ListenSocket& operator=(const ListenSocket&) = delete;

  const ListenAddress& address() const { return address_; }
  net::SocketHandle handle() const { return handle_; }
  // "udp://127.0.0.1:40123": the address as bound, with the real port.
  const std::string& boundText() const { return boundText_; }
  // The receive buffer the kernel granted (UDP), in bytes; 0 when unknown.
  int receiveBufferGranted() const { return receiveBufferGranted_; }
  // UDP: whether the kernel tells the datagrams it drops here (net::askDropCount).
  bool dropsCounted() const { return dropsCounted_; }
  // UDP: the kernel's drop count as last seen by a receive thread, kept with
  // the socket so that a restart that keeps it counts each drop once.
  std::uint32_t dropsSeen() const { return dropsSeen_.load(std::memory_order_relaxed); }
  void sawDrops(std::uint32_t total) const { dropsSeen_.store(total, std::memory_order_relaxed); }

 private:
  ListenSocket(ListenAddress address, net::SocketHandle handle);

  ListenAddress address_;
  net::SocketHandle handle_;
  std::string boundText_;
  int receiveBufferGranted_ = 0;
  bool dropsCounted_ = false;
  bool groupMember_ = false;
  mutable std::atomic<std::uint32_t> dropsSeen_{0};
};

}  // namespace wsengine
