#include "receive/listen_socket.h"

#if !defined(_WIN32)
#include <netdb.h>
#endif

namespace wsengine {
namespace {

constexpr int kListenBacklog = 512;

struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head != nullptr) freeaddrinfo(head);
  }
};

void askReceiveBuffer(net::SocketHandle handle, int bytes) {
#if defined(SO_RCVBUFFORCE)
  // Beyond the system's limit, allowed only with CAP_NET_ADMIN; the plain
  // request below is capped at the limit.
  if (setsockopt(handle, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return;
#endif
  setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

int grantedReceiveBuffer(net::SocketHandle handle) {
  int bytes = 0;
  socklen_t length = sizeof bytes;
  if (getsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&bytes), &length) != 0) {
    return 0;
  }
  return bytes;
}

}  // namespace

ListenSocket::ListenSocket(ListenAddress address, net::SocketHandle handle)
    : address_(std::move(address)), handle_(handle) {}

ListenSocket::~ListenSocket() { net::closeSocket(handle_); }

ListenSocket::Opened ListenSocket::open(const ListenAddress& address, int receiveBuffer) {
  Opened result;
  const bool udp = address.transport == Transport::Udp;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  AddressList list;
  const std::string port = std::to_string(address.port);
  const int resolved = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &list.head);
  if (resolved != 0 || list.head == nullptr) {
    result.failure = Failure::BadAddress;
    result.why = address.text() + ": cannot resolve '" + address.host + "'";
    return result;
  }
  const addrinfo* info = list.head;
  const net::SocketHandle handle = ::socket(info->ai_family, info->ai_socktype, info->ai_protocol);
  if (handle == net::kInvalidSocket) {
    result.failure = Failure::SocketFailed;
    result.why = address.text() + ": socket() failed: " + net::errorText(net::lastError());
    return result;
  }
  std::unique_ptr<ListenSocket> socket(new ListenSocket(address, handle));
  int on = 1;
#if defined(_WIN32)
  // No other socket may share the port, as with the POSIX default.
  setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
             sizeof on);
#else
  // TCP only: a restart must not wait for connections in TIME_WAIT. UDP keeps
  // the default so that a second engine on the same port is refused.
  if (!udp) setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  if (udp) askReceiveBuffer(handle, receiveBuffer);
  if (::bind(handle, info->ai_addr, static_cast<socklen_t>(info->ai_addrlen)) != 0) {
    const int error = net::lastError();
    result.failure = net::isAddressInUse(error) ? Failure::AddressInUse : Failure::SocketFailed;
    result.why = address.text() + ": bind() failed: " + net::errorText(error);
    return result;
  }
  if (!udp && ::listen(handle, kListenBacklog) != 0) {
    const int error = net::lastError();
    result.failure = net::isAddressInUse(error) ? Failure::AddressInUse : Failure::SocketFailed;
    result.why = address.text() + ": listen() failed: " + net::errorText(error);
    return result;
  }
  if (!net::setNonBlocking(handle)) {
    result.failure = Failure::SocketFailed;
    result.why = address.text() + ": cannot make the socket non-blocking";
    return result;
  }
  socket->boundText_ = (udp ? "udp://" : "tcp://") + net::localAddressText(handle);
  if (udp) socket->receiveBufferGranted_ = grantedReceiveBuffer(handle);
  result.socket = std::move(socket);
  return result;
}

}  // namespace wsengine
