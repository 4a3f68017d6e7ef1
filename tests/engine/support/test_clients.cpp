#include "support/test_clients.h"

#include <chrono>
#include <string>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <unistd.h>
#endif

namespace wstest {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

void startTestNetwork() {
  // Held for the rest of the process.
  static const wsengine::net::SocketLibrary* const library = new wsengine::net::SocketLibrary();
  (void)library;
}

std::uint16_t portOf(const std::string& address) {
  const auto colon = address.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
}

UdpClient::UdpClient(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
  const sockaddr_in address = loopback(port);
  // A socket that cannot connect fails its first send.
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    wsengine::net::closeSocket(socket_);
    socket_ = wsengine::net::kInvalidSocket;
  }
}

UdpClient::~UdpClient() {
  if (socket_ != wsengine::net::kInvalidSocket) wsengine::net::closeSocket(socket_);
}

bool UdpClient::send(const std::string& datagram) {
  if (socket_ == wsengine::net::kInvalidSocket) return false;
  return ::send(socket_, datagram.data(), static_cast<int>(datagram.size()), 0) ==
         static_cast<long>(datagram.size());
}

TcpClient::TcpClient(std::uint16_t port) : TcpClient(port, {}) {}

TcpClient::TcpClient(std::uint16_t port, const std::string& source)
    : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      close();
      return;
    }
  }
  const sockaddr_in address = loopback(port);
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close();
  }
}

TcpClient::~TcpClient() { close(); }

bool TcpClient::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const long n = ::send(socket_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool TcpClient::closedByPeer(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    wsengine::net::PollEntry entry{};
    entry.fd = socket_;
    entry.events = POLLIN;
    if (wsengine::net::pollSockets(&entry, 1, 50) > 0) {
      char byte = 0;
      const long n = ::recv(socket_, &byte, 1, 0);
      if (n <= 0) return true;
    }
  }
  return false;
}

void TcpClient::close() {
  if (socket_ != wsengine::net::kInvalidSocket) wsengine::net::closeSocket(socket_);
  socket_ = wsengine::net::kInvalidSocket;
}

std::string octetFrame(const std::string& message) {
  return std::to_string(message.size()) + " " + message;
}

}  // namespace wstest
