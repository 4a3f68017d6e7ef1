#include "forward/socket_api.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace wsengine::fwdnet {

std::string Address::text() const {
  char host[INET6_ADDRSTRLEN] = {};
  char service[16] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "(unknown address)";
  }
  if (family() == AF_INET6) return std::string("[") + host + "]:" + service;
  return std::string(host) + ":" + service;
}

bool Address::operator==(const Address& other) const {
  if (family() != other.family()) return false;
  if (family() == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    const auto* b = reinterpret_cast<const sockaddr_in*>(&other.storage);
    return a->sin_port == b->sin_port &&
           std::memcmp(&a->sin_addr, &b->sin_addr, sizeof a->sin_addr) == 0;
  }
  if (family() == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    const auto* b = reinterpret_cast<const sockaddr_in6*>(&other.storage);
    return a->sin6_port == b->sin6_port && a->sin6_scope_id == b->sin6_scope_id &&
           std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
  }
  return length == other.length && std::memcmp(&storage, &other.storage, length) == 0;
}

#ifdef _WIN32

bool connectInProgress(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
bool messageTooLong(int code) { return code == WSAEMSGSIZE; }

Socket openSocket(int family, int type) { return ::socket(family, type, 0); }
WaitResult waitWritable(Socket socket, std::chrono::milliseconds timeout) {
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

bool peerClosed(Socket socket) {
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

long sendSome(Socket socket, const char* data, std::size_t size) {
  const int chunk = size > static_cast<std::size_t>(std::numeric_limits<int>::max())
                        ? std::numeric_limits<int>::max()
                        : static_cast<int>(size);
  return ::send(socket, data, chunk, 0);
}

bool sendDatagram(Socket socket, const char* data, std::size_t size, const Address& to) {
  return ::sendto(socket, data, static_cast<int>(size), 0,
                  reinterpret_cast<const sockaddr*>(&to.storage),
                  to.length) == static_cast<int>(size);
}

std::size_t sendDatagrams(Socket socket, const std::string_view* datagrams, std::size_t count,
                          const Address& to) {
  std::size_t sent = 0;
  while (sent < count && sendDatagram(socket, datagrams[sent].data(), datagrams[sent].size(), to)) {
    ++sent;
  }
  return sent;
}

#else

bool connectInProgress(int code) { return code == EINPROGRESS || code == EINTR; }
bool messageTooLong(int code) { return code == EMSGSIZE; }

Socket openSocket(int family, int type) {
#ifdef SOCK_CLOEXEC
  return ::socket(family, type | SOCK_CLOEXEC, 0);
#else
  return ::socket(family, type, 0);
#endif
}

WaitResult waitWritable(Socket socket, std::chrono::milliseconds timeout) {
  pollfd entry{};
  entry.fd = socket;
  entry.events = POLLOUT;
  const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return errno == EINTR ? WaitResult::Timeout : WaitResult::Failed;
  if (ready == 0) return WaitResult::Timeout;
  return WaitResult::Ready;
}

bool peerClosed(Socket socket) {
  for (int round = 0; round < 64; ++round) {
    char discard[512];
    const ssize_t got = ::recv(socket, discard, sizeof discard, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0) return !wouldBlock(errno) && errno != EINTR;
  }
  return false;
}

long sendSome(Socket socket, const char* data, std::size_t size) {
  // MSG_NOSIGNAL: a collector that went away must not raise SIGPIPE in the host.
  return static_cast<long>(::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT));
}

bool sendDatagram(Socket socket, const char* data, std::size_t size, const Address& to) {
  const ssize_t sent = ::sendto(socket, data, size, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to.storage), to.length);
  return sent >= 0 && static_cast<std::size_t>(sent) == size;
}

#if defined(__linux__)
std::size_t sendDatagrams(Socket socket, const std::string_view* datagrams, std::size_t count,
                          const Address& to) {
  if (count > kMaxDatagramRun) count = kMaxDatagramRun;
  std::array<mmsghdr, kMaxDatagramRun> messages{};
  std::array<iovec, kMaxDatagramRun> vectors{};
  for (std::size_t i = 0; i < count; ++i) {
    // sendmmsg does not write through these pointers.
    vectors[i].iov_base = const_cast<char*>(datagrams[i].data());
    vectors[i].iov_len = datagrams[i].size();
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&to.storage);
    messages[i].msg_hdr.msg_namelen = to.length;
  }
  std::size_t sent = 0;
  while (sent < count) {
    const int done = ::sendmmsg(socket, messages.data() + sent, static_cast<unsigned>(count - sent),
                                MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    sent += static_cast<std::size_t>(done);
  }
  return sent;
}
#else
std::size_t sendDatagrams(Socket socket, const std::string_view* datagrams, std::size_t count,
                          const Address& to) {
  std::size_t sent = 0;
  while (sent < count && sendDatagram(socket, datagrams[sent].data(), datagrams[sent].size(), to)) {
    ++sent;
  }
  return sent;
}
#endif

#endif

int pendingError(Socket socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return lastError();
  }
  return error;
}

}  // namespace wsengine::fwdnet
