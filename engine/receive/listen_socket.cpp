#include "receive/listen_socket.h"

#include "sockets/address_list.h"
#include "sockets/datagrams.h"
#include "sockets/socket_address.h"

namespace wsengine {
namespace {

constexpr int kListenBacklog = 512;

}  // namespace

ListenSocket::ListenSocket(ListenAddress address, net::SocketHandle handle)
    : address_(std::move(address)), handle_(handle) {}

ListenSocket::~ListenSocket() { net::closeSocket(handle_); }

ListenSocket::Opened ListenSocket::open(const ListenAddress& address, int receiveBuffer) {
  Opened result;
  const bool udp = address.transport == Transport::Udp;
  net::AddressQuery query;
  query.socketType = udp ? SOCK_DGRAM : SOCK_STREAM;
  query.passive = true;
  const net::AddressList list(address.host, std::to_string(address.port), query);
  if (!list.resolved()) {
    result.failure = Failure::BadAddress;
    result.why = address.text() + ": cannot resolve '" + address.host + "'";
    return result;
  }
  const addrinfo* info = list.first();
  const net::SocketHandle handle =
      net::openSocket(info->ai_family, info->ai_socktype, info->ai_protocol);
  if (handle == net::kInvalidSocket) {
    result.failure = Failure::SocketFailed;
    result.why = address.text() + ": socket() failed: " + net::errorText(net::lastError());
    return result;
  }
  std::unique_ptr<ListenSocket> socket(new ListenSocket(address, handle));
  net::claimAddress(handle, !udp);
  if (udp) net::askReceiveBuffer(handle, receiveBuffer);
  if (udp) socket->dropsCounted_ = net::askDropCount(handle);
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
  socket->boundText_ = address.text().substr(0, 6) + net::localAddressText(handle);
  if (udp) socket->receiveBufferGranted_ = net::receiveBufferSize(handle);
  result.socket = std::move(socket);
  return result;
}

ListenSocket::Opened ListenSocket::openGroupMember(const ListenSocket& first, int receiveBuffer) {
  Opened result;
  const std::string& text = first.boundText();
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(first.handle(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    result.failure = Failure::SocketFailed;
    result.why = text + ": getsockname() failed: " + net::errorText(net::lastError());
    return result;
  }
  const net::SocketHandle handle = net::openSocket(bound.ss_family, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == net::kInvalidSocket) {
    result.failure = Failure::SocketFailed;
    result.why = text + ": socket() failed: " + net::errorText(net::lastError());
    return result;
  }
  std::unique_ptr<ListenSocket> socket(new ListenSocket(first.address(), handle));
  socket->groupMember_ = true;
  if (!net::shareDatagramPort(handle)) {
    result.failure = Failure::SocketFailed;
    result.why = text + ": cannot share the port with the socket's group";
    return result;
  }
  net::askReceiveBuffer(handle, receiveBuffer);
  socket->dropsCounted_ = net::askDropCount(handle);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&bound), length) != 0) {
    const int error = net::lastError();
    result.failure = net::isAddressInUse(error) ? Failure::AddressInUse : Failure::SocketFailed;
    result.why = text + ": bind() of a further socket failed: " + net::errorText(error);
    return result;
  }
  if (!net::setNonBlocking(handle)) {
    result.failure = Failure::SocketFailed;
    result.why = text + ": cannot make the socket non-blocking";
    return result;
  }
  socket->boundText_ = text;
  socket->receiveBufferGranted_ = net::receiveBufferSize(handle);
  result.socket = std::move(socket);
  return result;
}

}  // namespace wsengine
