// A small syslog collector for tests: listens on a loopback address over UDP
// (one message per datagram), TCP (octet-counted frames) or RELP (each
// syslog command acknowledged as it arrives) and keeps every
// message it receives, in order. Its own thread receives; the accessors are
// safe to call from the test's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "forward/forward_settings.h"
#include "sockets/sockets.h"

namespace wstest {

class LoopbackReceiver {
 public:
  // Listens on `address` (an IPv4 or IPv6 literal) at `port`, 0 for an
  // ephemeral one; a TCP connection's receive buffer is `tcpReceiveBuffer`
  // bytes (0: the system's, which grows). Throws std::runtime_error when it
  // cannot listen.
  LoopbackReceiver(wsengine::ForwardTransport transport, const std::string& address = "127.0.0.1",
                   int port = 0, int tcpReceiveBuffer = 0);
  // A TCP collector that is down until listen(): its ephemeral port on
  // `address` is bound at once, so connects to it are refused meanwhile and no
  // other socket can take the port before the collector comes up.
  struct Down {};
  LoopbackReceiver(Down, const std::string& address = "127.0.0.1");
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;
  ~LoopbackReceiver();

  int port() const { return port_; }
  // Brings a collector made Down up on its port; throws std::runtime_error
  // when it cannot listen.
  void listen();
  std::vector<std::string> messages() const;
  std::size_t count() const;
  // Waits at most `timeout` until at least `count` messages have arrived.
  bool waitForCount(std::size_t wanted, std::chrono::milliseconds timeout) const;
  // TCP: connections accepted so far; and whether any stream was not framed.
  std::size_t connections() const { return connections_.load(); }
  bool sawBadFrame() const { return badFrame_.load(); }
  // TCP: connections whose peer closed them, as read (never while held).
  std::size_t closedByPeer() const { return closed_.load(); }
  // UDP: the distinct source addresses of the datagrams received.
  std::set<std::string> senders() const;
  // While held, it reads nothing: TCP connections are still accepted but
  // left unread (their data waits in the kernel), UDP datagrams wait in the
  // socket. Reading resumes when no longer held.
  void hold(bool holding) { holding_.store(holding); }

 private:
  // Binds the listener to `address` at `port`; listens and starts the
  // receiving thread when `up`.
  void open(const std::string& address, int port, bool up, int tcpReceiveBuffer);
  void run();

  wsengine::ForwardTransport transport_;
  wsengine::net::SocketLibrary library_;
  wsengine::net::SocketHandle listener_ = wsengine::net::kInvalidSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  std::atomic<bool> badFrame_{false};
  std::atomic<std::size_t> closed_{0};
  std::atomic<bool> holding_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;  // guarded by mutex_
  std::set<std::string> senders_;      // guarded by mutex_
  std::thread thread_;
};

}  // namespace wstest
