// The socket seam on Windows: Winsock 2, WSAPoll, and select() where WSAPoll
// does not report a failed connect. Handles are not inherited by child
// processes (Winsock's default for sockets made by socket() and accept()).
#include <winsock2.h>
// After winsock2.h, whose types it uses: SIO_KEEPALIVE_VALS.
#include <mstcpip.h>
#include <windows.h>

#include <limits>
#include <vector>

#include "sockets/address_list.h"
#include "sockets/datagrams.h"
#include "sockets/socket_wait.h"
#include "sockets/sockets.h"
#include "sockets/stream_health.h"
#include "sockets/streams.h"

namespace wsengine::net {

namespace {

// TCP_MAXRT of ws2ipdef.h (Windows Vista and later), which MinGW's headers lack.
constexpr int kTcpMaxRetransmitTime = 5;

}  // namespace

SocketLibrary::SocketLibrary() {
  WSADATA data;
  const int result = WSAStartup(MAKEWORD(2, 2), &data);
  if (result != 0) {
    why_ = "WSAStartup failed: " + errorText(result);
    return;
  }
  started_ = true;
}

SocketLibrary::~SocketLibrary() {
  if (started_) WSACleanup();
}

SocketHandle openSocket(int family, int type, int protocol) {
  return ::socket(family, type, protocol);
}

void closeSocket(SocketHandle socket) {
  if (socket != kInvalidSocket) ::closesocket(socket);
}

bool setNonBlocking(SocketHandle socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

int lastError() { return WSAGetLastError(); }

std::string errorText(int code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result;
  if (length > 0 && text != nullptr) {
    result.assign(text, length);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.')) {
      result.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  if (result.empty()) result = "error";
  return result + " (" + std::to_string(code) + ")";
}

bool wouldBlock(int code) { return code == WSAEWOULDBLOCK; }

bool interrupted(int code) { return code == WSAEINTR; }

bool isTransient(int code) {
  return code == WSAEINTR || code == WSAEWOULDBLOCK || code == WSAECONNRESET ||
         code == WSAECONNABORTED || code == WSAEMSGSIZE || code == WSAENETRESET;
}

bool isAddressInUse(int code) { return code == WSAEADDRINUSE; }

bool outOfDescriptors(int code) { return code == WSAEMFILE || code == WSAENOBUFS; }

bool retryAccept(int code) {
  switch (code) {
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAENETDOWN:
    case WSAENOPROTOOPT:
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
    case WSAEOPNOTSUPP:
    case WSAENETUNREACH:
    case WSAETIMEDOUT:
    case WSAECONNABORTED:
    case WSAECONNREFUSED:
    case WSAECONNRESET:
    case WSAENETRESET:
    case WSAEMSGSIZE:
      return true;
    default:
      return false;
  }
}

bool connectInProgress(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }

bool messageTooLong(int code) { return code == WSAEMSGSIZE; }

void claimAddress(SocketHandle socket, bool /*stream*/) {
  // No other socket may share the port, as with the POSIX default.
  int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
}

void askReceiveBuffer(SocketHandle socket, int bytes) {
  ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

int receiveBufferSize(SocketHandle socket) {
  int bytes = 0;
  int length = sizeof bytes;
  if (::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&bytes), &length) != 0) {
    return 0;
  }
  return bytes;
}

bool detectDeadLink(SocketHandle socket, std::chrono::milliseconds bound) {
  const DeadLinkTimes times = deadLinkTimes(bound);
  // Windows sends ten probes, a number it does not let a socket change: the
  // interval is chosen so that the last one falls within the bound.
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(times.idleSeconds) * 1000u;
  values.keepaliveinterval =
      static_cast<ULONG>(times.boundSeconds - times.idleSeconds) * 1000u / 10u;
  DWORD returned = 0;
  const bool any = WSAIoctl(socket, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0,
                            &returned, nullptr, nullptr) == 0;
  // Unacknowledged data is given up after this many seconds (Windows Vista and later).
  DWORD seconds = static_cast<DWORD>(times.boundSeconds);
  ::setsockopt(socket, IPPROTO_TCP, kTcpMaxRetransmitTime, reinterpret_cast<const char*>(&seconds),
               sizeof seconds);
  return any;
}

std::int64_t unacknowledgedBytes(SocketHandle socket) {
  // Winsock tells no count of unacknowledged bytes on Windows 7: the send
  // buffer's size bounds what the kernel may still hold.
  int buffer = 0;
  int length = sizeof buffer;
  if (::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&buffer), &length) != 0 ||
      buffer < 0) {
    return -1;
  }
  return buffer;
}

std::string resolveErrorText(int code) { return errorText(code); }

int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs) {
  const int ready = WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
  if (ready == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) return 0;
  return ready == SOCKET_ERROR ? -1 : ready;
}

WaitResult waitWritable(SocketHandle socket, std::chrono::milliseconds timeout) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval limit{};
  limit.tv_sec = static_cast<long>(timeout.count() / 1000);
  limit.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
  const int ready = ::select(0, nullptr, &writable, &failed, &limit);
  if (ready < 0) return WaitResult::Failed;
  if (ready == 0) return WaitResult::Timeout;
  return WaitResult::Ready;
}

struct DatagramBatch::Buffers {
  std::vector<char> storage = std::vector<char>(kBufferSize);
  sockaddr_storage sender{};
  Datagram received;
};

DatagramBatch::DatagramBatch() : buffers_(std::make_unique<Buffers>()) {
  buffers_->received.data = buffers_->storage.data();
  buffers_->received.from = reinterpret_cast<const sockaddr*>(&buffers_->sender);
  received_ = &buffers_->received;
}

DatagramBatch::~DatagramBatch() = default;

int DatagramBatch::receive(SocketHandle socket) {
  Buffers& b = *buffers_;
  int senderLength = sizeof b.sender;
  const int got = ::recvfrom(socket, b.storage.data(), static_cast<int>(b.storage.size()), 0,
                             reinterpret_cast<sockaddr*>(&b.sender), &senderLength);
  if (got < 0) return -1;
  b.received.size = static_cast<std::size_t>(got);
  return 1;
}

// Winsock tells no count of the datagrams it dropped.
bool askDropCount(SocketHandle socket) {
  (void)socket;
  return false;
}

// Winsock's shared addresses give each datagram to one socket of its own
// choosing, not one sender to one socket: the engine keeps one socket there.
bool shareDatagramPort(SocketHandle socket) {
  (void)socket;
  return false;
}

bool datagramGroupsAvailable() { return false; }

bool sendDatagram(SocketHandle socket, const char* data, std::size_t size, const Address& to) {
  return ::sendto(socket, data, static_cast<int>(size), 0, to.raw(), to.length) ==
         static_cast<int>(size);
}

std::size_t sendDatagrams(SocketHandle socket, const std::string_view* datagrams, std::size_t count,
                          const Address& to) {
  std::size_t sent = 0;
  while (sent < count && sendDatagram(socket, datagrams[sent].data(), datagrams[sent].size(), to)) {
    ++sent;
  }
  return sent;
}

bool connectDatagrams(SocketHandle socket, const Address& to) {
  return ::connect(socket, to.raw(), to.length) == 0;
}

std::size_t sendConnectedDatagrams(SocketHandle socket, const std::string_view* datagrams,
                                   std::size_t count) {
  if (count > kMaxDatagramRun) count = kMaxDatagramRun;
  std::size_t sent = 0;
  // Each refusal stands for a datagram sent before; more refusals than the
  // run's datagrams fail it.
  std::size_t refusals = 0;
  while (sent < count) {
    const int size = static_cast<int>(datagrams[sent].size());
    if (::send(socket, datagrams[sent].data(), size, 0) == size) {
      ++sent;
      continue;
    }
    // A connected socket reports the refusal (ICMP port unreachable) of a
    // datagram sent before, failing the one in hand, which was not sent and
    // is tried again.
    const int code = lastError();
    if ((code == WSAECONNRESET || code == WSAECONNREFUSED) && refusals++ < count) {
      continue;
    }
    break;
  }
  return sent;
}

SocketHandle acceptConnection(SocketHandle listener, Address& peer) {
  peer.length = sizeof peer.storage;
  return ::accept(listener, reinterpret_cast<sockaddr*>(&peer.storage), &peer.length);
}

long receiveSome(SocketHandle socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, static_cast<int>(size), 0);
}

long sendSome(SocketHandle socket, const char* data, std::size_t size) {
  const int chunk = size > static_cast<std::size_t>(std::numeric_limits<int>::max())
                        ? std::numeric_limits<int>::max()
                        : static_cast<int>(size);
  return ::send(socket, data, chunk, 0);
}

bool peerClosed(SocketHandle socket) {
  for (int round = 0; round < 64; ++round) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval now{};
    const int ready = ::select(0, &readable, nullptr, nullptr, &now);
    if (ready < 0) return true;
    if (ready == 0) return false;
    char discard[512];
    const int got = ::recv(socket, discard, sizeof discard, 0);
    if (got == 0) return true;
    if (got < 0) return !wouldBlock(lastError());
  }
  return false;
}

}  // namespace wsengine::net
