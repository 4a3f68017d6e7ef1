// Loopback clients for the engine's tests: UDP datagrams and TCP streams.
#pragma once

#include <cstdint>
#include <string>

#include "sockets/socket_wait.h"

namespace wstest {

// Starts the socket layer for the test process (Winsock needs it).
void startTestNetwork();

// The port of an address text such as "udp://127.0.0.1:40123".
std::uint16_t portOf(const std::string& address);

// A UDP socket sending to 127.0.0.1:port.
class UdpClient {
 public:
  explicit UdpClient(std::uint16_t port);
  ~UdpClient();
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;
  // True when the whole datagram was sent.
  bool send(const std::string& datagram);

 private:
  wsengine::net::SocketHandle socket_;
};

// A TCP connection to 127.0.0.1:port.
class TcpClient {
 public:
  // Connects; connected() tells whether it worked.
  explicit TcpClient(std::uint16_t port);
  // Connects from `source`, an IPv4 address of the loopback range
  // ("127.0.0.2"), so that the engine sees another sender; empty: any.
  TcpClient(std::uint16_t port, const std::string& source);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  bool connected() const { return socket_ != wsengine::net::kInvalidSocket; }
  // The connected socket, still this client's (for a session over it).
  wsengine::net::SocketHandle handle() const { return socket_; }
  // True when every byte was sent.
  bool send(const std::string& bytes);
  // True when the engine closed the connection within `ms` milliseconds.
  bool closedByPeer(int ms);
  void close();

 private:
  wsengine::net::SocketHandle socket_;
};

// "LEN SP MSG", the octet-counting frame of `message`.
std::string octetFrame(const std::string& message);

}  // namespace wstest
