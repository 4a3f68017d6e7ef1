// Datagrams received and sent in batches, with as few system calls as the
// platform allows (recvmmsg and sendmmsg on Linux, one call per datagram
// elsewhere). Not safe for concurrent use on one batch: one per thread.
#pragma once

#include <cstddef>
#include <memory>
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

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
  const Datagram* received_ = nullptr;  // inside buffers_
};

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

}  // namespace wsengine::net
