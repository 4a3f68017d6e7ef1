// The socket seam on POSIX, as Linux has it: BSD sockets, poll(), recvmmsg,
// sendmmsg and accept4. Every descriptor is opened close-on-exec.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "sockets/address_list.h"
#include "sockets/datagrams.h"
#include "sockets/socket_wait.h"
#include "sockets/sockets.h"
#include "sockets/stream_health.h"
#include "sockets/streams.h"

namespace wsengine::net {

SocketLibrary::SocketLibrary() : started_(true) {}

SocketLibrary::~SocketLibrary() = default;

SocketHandle openSocket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void closeSocket(SocketHandle socket) {
  if (socket != kInvalidSocket) ::close(socket);
}

bool setNonBlocking(SocketHandle socket) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

int lastError() { return errno; }

std::string errorText(int code) { return std::generic_category().message(code); }

bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

bool interrupted(int code) { return code == EINTR; }

bool isTransient(int code) {
  return code == EINTR || code == EAGAIN || code == EWOULDBLOCK || code == ECONNABORTED ||
         code == ECONNREFUSED || code == EPROTO || code == ECONNRESET;
}

bool isAddressInUse(int code) { return code == EADDRINUSE; }

bool outOfDescriptors(int code) {
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

bool retryAccept(int code) {
  switch (code) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
#if defined(ENONET)
    case ENONET:
#endif
    case EHOSTUNREACH:
    case EOPNOTSUPP:
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case ENETUNREACH:
    case EPERM:
    case ETIMEDOUT:
    case ECONNABORTED:
    case ECONNREFUSED:
    case ECONNRESET:
      return true;
    default:
      return false;
  }
}

bool connectInProgress(int code) { return code == EINPROGRESS || code == EINTR; }

bool messageTooLong(int code) { return code == EMSGSIZE; }

void claimAddress(SocketHandle socket, bool stream) {
  // The POSIX default already refuses a second socket on the port; a stream
  // listener must not wait for connections in TIME_WAIT at a restart.
  if (!stream) return;
  int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void askReceiveBuffer(SocketHandle socket, int bytes) {
#if defined(SO_RCVBUFFORCE)
  // Beyond the system's limit, allowed only with CAP_NET_ADMIN; the plain
  // request below is capped at the limit.
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return;
#endif
  ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int receiveBufferSize(SocketHandle socket) {
  int bytes = 0;
  socklen_t length = sizeof bytes;
  if (::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0) return 0;
  return bytes;
}

bool detectDeadLink(SocketHandle socket, std::chrono::milliseconds bound) {
  const DeadLinkTimes times = deadLinkTimes(bound);
  int on = 1;
  bool any = ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &times.idleSeconds, sizeof times.idleSeconds);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &times.intervalSeconds,
               sizeof times.intervalSeconds);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &times.probes, sizeof times.probes);
#endif
#if defined(TCP_USER_TIMEOUT)
  const unsigned int userTimeout = static_cast<unsigned int>(times.boundSeconds) * 1000u;
  any =
      ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0 ||
      any;
#endif
  return any;
}

std::int64_t unacknowledgedBytes(SocketHandle socket) {
#if defined(SIOCOUTQ)
  // Written but not acknowledged (write_seq - snd_una), kept after a reset.
  int bytes = 0;
  if (::ioctl(socket, SIOCOUTQ, &bytes) == 0 && bytes >= 0) return bytes;
#endif
  int buffer = 0;
  socklen_t length = sizeof buffer;
  if (::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &buffer, &length) != 0 || buffer < 0) return -1;
  return buffer;
}

std::string resolveErrorText(int code) {
  if (code == EAI_SYSTEM) return errorText(errno);
  return gai_strerror(code);
}

int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs) {
  const int ready = ::poll(entries, static_cast<nfds_t>(count), timeoutMs);
  if (ready < 0 && errno == EINTR) return 0;
  return ready;
}

WaitResult waitWritable(SocketHandle socket, std::chrono::milliseconds timeout) {
  PollEntry entry{};
  entry.fd = socket;
  entry.events = POLLOUT;
  const int ready = pollSockets(&entry, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return WaitResult::Failed;
  if (ready == 0) return WaitResult::Timeout;
  return WaitResult::Ready;
}

namespace {
// As many datagrams per recvmmsg as the floor takes.
constexpr unsigned kBatch = 256;
}  // namespace

// cmsghdr-sized slots of one message's ancillary data: the drop count.
constexpr std::size_t kControlSlots =
    (CMSG_SPACE(sizeof(std::uint32_t)) + sizeof(cmsghdr) - 1) / sizeof(cmsghdr);

struct DatagramBatch::Buffers {
  // Left uninitialised: a buffer's pages are touched only when a datagram fills them.
  std::unique_ptr<char[]> storage{new char[std::size_t{kBatch} * kBufferSize]};
  std::vector<mmsghdr> messages = std::vector<mmsghdr>(kBatch);
  std::vector<iovec> vectors = std::vector<iovec>(kBatch);
  std::vector<sockaddr_storage> senders = std::vector<sockaddr_storage>(kBatch);
  std::vector<Datagram> received = std::vector<Datagram>(kBatch);
  // Room for each message's drop count (SO_RXQ_OVFL), aligned for cmsghdr.
  std::vector<cmsghdr> controls = std::vector<cmsghdr>(std::size_t{kBatch} * kControlSlots);
};

DatagramBatch::DatagramBatch() : buffers_(std::make_unique<Buffers>()) {
  Buffers& b = *buffers_;
  for (unsigned i = 0; i < kBatch; ++i) {
    b.vectors[i].iov_base = b.storage.get() + std::size_t{i} * kBufferSize;
    b.vectors[i].iov_len = kBufferSize;
    b.received[i].data = static_cast<const char*>(b.vectors[i].iov_base);
    b.received[i].from = reinterpret_cast<const sockaddr*>(&b.senders[i]);
  }
  received_ = b.received.data();
}

int DatagramBatch::receive(SocketHandle socket) {
  Buffers& b = *buffers_;
  for (unsigned i = 0; i < kBatch; ++i) {
    b.messages[i].msg_hdr = msghdr{};
    b.messages[i].msg_hdr.msg_iov = &b.vectors[i];
    b.messages[i].msg_hdr.msg_iovlen = 1;
    b.messages[i].msg_hdr.msg_name = &b.senders[i];
    b.messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    b.messages[i].msg_hdr.msg_control = &b.controls[std::size_t{i} * kControlSlots];
    b.messages[i].msg_hdr.msg_controllen = kControlSlots * sizeof(cmsghdr);
  }
  const int count = ::recvmmsg(socket, b.messages.data(), kBatch, MSG_DONTWAIT, nullptr);
  if (count <= 0) return -1;
  for (int i = 0; i < count; ++i) b.received[i].size = b.messages[i].msg_len;
  // The kernel's count only grows: the latest datagram carrying it says the most.
  for (int i = count - 1; i >= 0; --i) {
    msghdr& header = b.messages[i].msg_hdr;
    const cmsghdr* control = CMSG_FIRSTHDR(&header);
    if (control == nullptr || control->cmsg_level != SOL_SOCKET ||
        control->cmsg_type != SO_RXQ_OVFL) {
      continue;
    }
    std::uint32_t drops = 0;
    std::memcpy(&drops, CMSG_DATA(control), sizeof drops);
    socketDrops_ = drops;
    break;
  }
  return count;
}

bool askDropCount(SocketHandle socket) {
  const int on = 1;
  return ::setsockopt(socket, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
}

bool shareDatagramPort(SocketHandle socket) {
#if defined(__linux__) && defined(SO_REUSEPORT)
  // Linux steers each datagram by a hash of its addresses and ports.
  const int on = 1;
  return ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
#else
  // Elsewhere SO_REUSEPORT gives no one sender to one socket.
  (void)socket;
  return false;
#endif
}

bool datagramGroupsAvailable() {
#if defined(__linux__) && defined(SO_REUSEPORT)
  return true;
#else
  return false;
#endif
}

DatagramBatch::~DatagramBatch() = default;

bool sendDatagram(SocketHandle socket, const char* data, std::size_t size, const Address& to) {
  const ssize_t sent = ::sendto(socket, data, size, MSG_NOSIGNAL, to.raw(), to.length);
  return sent >= 0 && static_cast<std::size_t>(sent) == size;
}

namespace {

// sendDatagrams() to `to`, or to the connected peer when `to` is null.
std::size_t sendRun(SocketHandle socket, const std::string_view* datagrams, std::size_t count,
                    const Address* to) {
  if (count > kMaxDatagramRun) count = kMaxDatagramRun;
  std::array<mmsghdr, kMaxDatagramRun> messages{};
  std::array<iovec, kMaxDatagramRun> vectors{};
  for (std::size_t i = 0; i < count; ++i) {
    // sendmmsg does not write through these pointers.
    vectors[i].iov_base = const_cast<char*>(datagrams[i].data());
    vectors[i].iov_len = datagrams[i].size();
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    if (to != nullptr) {
      messages[i].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&to->storage);
      messages[i].msg_hdr.msg_namelen = to->length;
    }
  }
  std::size_t sent = 0;
  // Each refusal stands for a datagram sent before; more refusals than the
  // run's datagrams fail it.
  std::size_t refusals = 0;
  while (sent < count) {
    const int done = ::sendmmsg(socket, messages.data() + sent, static_cast<unsigned>(count - sent),
                                MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    // A connected socket reports the refusal (ICMP port unreachable) of a
    // datagram sent before, failing the one in hand, which was not sent and
    // is tried again.
    if (done < 0 && to == nullptr && errno == ECONNREFUSED && refusals++ < count) {
      continue;
    }
    if (done <= 0) break;
    sent += static_cast<std::size_t>(done);
  }
  return sent;
}

}  // namespace

std::size_t sendDatagrams(SocketHandle socket, const std::string_view* datagrams, std::size_t count,
                          const Address& to) {
  return sendRun(socket, datagrams, count, &to);
}

bool connectDatagrams(SocketHandle socket, const Address& to) {
  return ::connect(socket, to.raw(), to.length) == 0;
}

std::size_t sendConnectedDatagrams(SocketHandle socket, const std::string_view* datagrams,
                                   std::size_t count) {
  return sendRun(socket, datagrams, count, nullptr);
}

SocketHandle acceptConnection(SocketHandle listener, Address& peer) {
  peer.length = sizeof peer.storage;
  sockaddr* address = reinterpret_cast<sockaddr*>(&peer.storage);
  return ::accept4(listener, address, &peer.length, SOCK_CLOEXEC);
}

long receiveSome(SocketHandle socket, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(socket, buffer, size, 0));
}

long sendSome(SocketHandle socket, const char* data, std::size_t size) {
  // MSG_NOSIGNAL: a collector that went away must not raise SIGPIPE in the host.
  return static_cast<long>(::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT));
}

bool peerClosed(SocketHandle socket) {
  for (int round = 0; round < 64; ++round) {
    char discard[512];
    const ssize_t got = ::recv(socket, discard, sizeof discard, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0) return !wouldBlock(errno) && errno != EINTR;
  }
  return false;
}

}  // namespace wsengine::net
