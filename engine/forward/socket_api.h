// The few socket operations the forwarder needs, over Winsock on Windows and
// BSD sockets elsewhere. Plain functions, safe to call from any thread.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "sockets/sockets.h"

namespace wsengine::fwdnet {

using Socket = net::SocketHandle;
using net::closeSocket;
using net::errorText;
using net::kInvalidSocket;
using net::lastError;
using net::setNonBlocking;
using net::wouldBlock;

// One socket address (IPv4 or IPv6) with its port.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  // "IP:PORT", or "[IPv6]:PORT".
  std::string text() const;
  bool operator==(const Address& other) const;
  bool operator!=(const Address& other) const { return !(*this == other); }
};

// Keeps the socket library started while it lives (net::startNetwork and
// net::stopNetwork). Not copyable.
class SocketLibrary {
 public:
  SocketLibrary() : started_(net::startNetwork(why_)) {}
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;
  ~SocketLibrary() {
    if (started_) net::stopNetwork();
  }

  // False when the library could not be started; why() then says why.
  bool started() const { return started_; }
  const std::string& why() const { return why_; }

 private:
  std::string why_;
  bool started_ = false;
};
// True for the code of a non-blocking connect() still under way.
bool connectInProgress(int code);
// True for the code of a datagram larger than the socket can send.
bool messageTooLong(int code);

// A new socket of `family` and `type` (SOCK_DGRAM, SOCK_STREAM), or
// kInvalidSocket (lastError() says why).
Socket openSocket(int family, int type);

enum class WaitResult { Ready, Timeout, Failed };
// Waits at most `timeout` until `socket` can take more bytes.
WaitResult waitWritable(Socket socket, std::chrono::milliseconds timeout);
// The pending error of a socket (SO_ERROR): 0 when a connect() succeeded.
int pendingError(Socket socket);
// True when a connected stream socket has been closed or reset by its peer;
// any bytes the peer sent are read and discarded.
bool peerClosed(Socket socket);

// Sends what it can without blocking: the number of bytes sent, or -1 with
// lastError() saying why.
long sendSome(Socket socket, const char* data, std::size_t size);
// Sends one datagram: true when the socket took it whole.
bool sendDatagram(Socket socket, const char* data, std::size_t size, const Address& to);
// The most datagrams one sendDatagrams() call takes.
constexpr std::size_t kMaxDatagramRun = 128;
// Sends `count` datagrams (at most kMaxDatagramRun) to `to`, in order, with
// as few system calls as the platform allows (sendmmsg on Linux), stopping at
// the first one the socket refuses. Returns how many were sent whole; when
// fewer than `count`, lastError() says why the next one was refused.
std::size_t sendDatagrams(Socket socket, const std::string_view* datagrams, std::size_t count,
                          const Address& to);

}  // namespace wsengine::fwdnet
