// Datagrams received and sent in batches, with as few system calls as the
// platform allows (recvmmsg and sendmmsg on Linux, one call per datagram
// elsewhere). Not safe for concurrent use on one batch: one per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "sockets/socket_address.h"

namespace wsengine::net {

// One datagram of a received batch; valid until the batch's next receive().
struct Datagram {
  const char* data = nullptr;
  std::size_t size = 0;
  const sockaddr* from = nullptr;
};

class DatagramBatch {
 public:
  // Big enough for any datagram, so none is ever cut.
  static constexpr std::size_t kBufferSize = 65536;

  // The buffers of one batch; throws std::bad_alloc. Only the pages a
  // datagram fills are ever touched.
  DatagramBatch();
  ~DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  // Takes what `socket` already holds, as many datagrams as one batch
  // carries, never waiting: how many (at least one), each at operator[];
  // -1 when none was taken, lastError() then says why (wouldBlock() when
  // nothing was queued). Makes no allocation.
  int receive(SocketHandle socket);
  const Datagram& operator[](std::size_t index) const { return received_[index]; }

  // The socket's count of datagrams the kernel dropped for want of buffer
  // room (askDropCount), wrapping at 2^32, as the last datagram of the last
  // receive() that carried it said; nullopt when none carried it (no drop
  // yet, or a platform that cannot tell). Costs no system call.
  std::optional<std::uint32_t> socketDrops() const { return socketDrops_; }

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
  const Datagram* received_ = nullptr;  // inside buffers_
  std::optional<std::uint32_t> socketDrops_;
};

// Asks the kernel to tell, with each datagram received on `socket`, how many
// it has dropped there for want of buffer room (Linux: SO_RXQ_OVFL). False
// where the platform cannot tell (Windows); DatagramBatch::socketDrops() then
// stays nullopt.
bool askDropCount(SocketHandle socket);

// Lets other UDP sockets of the same user that ask for it too bind the
// address and port of `socket` (before or after its own bind), as one group:
// the kernel gives the datagrams of each sender (its address and port) to
// one socket of the group, always the same while the group is unchanged.
// False where the platform has no such group (Windows): `socket` is unchanged.
bool shareDatagramPort(SocketHandle socket);
// Whether the platform has such groups (shareDatagramPort() can succeed).
bool datagramGroupsAvailable();

// Sends one datagram: true when the socket took it whole.
bool sendDatagram(SocketHandle socket, const char* data, std::size_t size, const Address& to);
// The most datagrams one sendDatagrams() call takes.
constexpr std::size_t kMaxDatagramRun = 128;
// Sends `count` datagrams (at most kMaxDatagramRun) to `to`, in order,
// stopping at the first one the socket refuses. Returns how many were sent
// whole; when fewer than `count`, lastError() says why the next one was
// refused.
std::size_t sendDatagrams(SocketHandle socket, const std::string_view* datagrams, std::size_t count,
                          const Address& to);

// Makes `to` the only destination of the datagram socket `socket` (connect),
// so that sendConnectedDatagrams() needs no address and the system looks the
// route up once, not per datagram. May be called again for another address.
// False when the socket cannot be connected there; lastError() says why.
bool connectDatagrams(SocketHandle socket, const Address& to);
// sendDatagrams() on a socket that connectDatagrams() connected, to its
// destination. A connected socket learns that nothing listens there (an ICMP
// port unreachable for a datagram sent earlier) by a refusal of the datagram
// in hand, which was then not sent: that one is sent again, so that a
// refusal never fails a run by itself (the datagrams then are lost on the
// way, as to an unconnected socket's destination).
std::size_t sendConnectedDatagrams(SocketHandle socket, const std::string_view* datagrams,
                                   std::size_t count);

}  // namespace wsengine::net
