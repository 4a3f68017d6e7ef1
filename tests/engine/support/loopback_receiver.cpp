#include "support/loopback_receiver.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "forward/relp_frame.h"
#include "sockets/socket_address.h"
#include "support/octet_frame_parser.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <sys/select.h>
#endif

namespace wstest {

namespace net = wsengine::net;

namespace {

net::Address loopbackAddress(const std::string& text, int port) {
  net::Address address;
  if (text.find(':') != std::string::npos) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) != 1) {
      throw std::runtime_error("bad address " + text);
    }
    std::memcpy(&address.storage, &v6, sizeof v6);
    address.length = sizeof v6;
  } else {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) != 1) {
      throw std::runtime_error("bad address " + text);
    }
    std::memcpy(&address.storage, &v4, sizeof v4);
    address.length = sizeof v4;
  }
  return address;
}

struct Connection {
  net::SocketHandle socket;
  OctetFrameParser parser;
  std::string relpInput;  // RELP: bytes of a frame not yet whole
};

// Writes all of `bytes`; false when the connection took them not.
bool sendAll(net::SocketHandle socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto wrote =
        ::send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

// RELP as a collector speaks it: answers the open with its offers, keeps the
// data of each syslog command and acknowledges it, answers the close. The
// messages completed are appended to `messages`; false when the stream is
// not RELP or an answer cannot be sent (the connection is then closed).
bool serveRelp(Connection& connection, std::string_view bytes, std::vector<std::string>& messages) {
  connection.relpInput.append(bytes);
  std::size_t at = 0;
  std::string answers;
  bool closing = false;
  while (!closing) {
    wsengine::relp::Frame frame;
    std::size_t used = 0;
    const auto parsed =
        wsengine::relp::parseFrame(std::string_view(connection.relpInput).substr(at), frame, used);
    if (parsed == wsengine::relp::Parse::NeedMore) break;
    if (parsed == wsengine::relp::Parse::Bad) return false;
    at += used;
    if (frame.command == "open") {
      wsengine::relp::appendFrame(answers, frame.txnr, "rsp",
                                  "200 OK\nrelp_version=0\nrelp_software=wstest\ncommands=syslog");
    } else if (frame.command == "syslog") {
      messages.emplace_back(frame.data);
      wsengine::relp::appendFrame(answers, frame.txnr, "rsp", "200 OK");
    } else if (frame.command == "close") {
      wsengine::relp::appendFrame(answers, frame.txnr, "rsp", "200 OK");
      closing = true;
    } else {
      wsengine::relp::appendFrame(answers, frame.txnr, "rsp", "500 unknown command");
    }
  }
  connection.relpInput.erase(0, at);
  return sendAll(connection.socket, answers) && !closing;
}

}  // namespace

LoopbackReceiver::LoopbackReceiver(wsengine::ForwardTransport transport, const std::string& address,
                                   int port, int tcpReceiveBuffer)
    : transport_(transport) {
  open(address, port, true, tcpReceiveBuffer);
}

LoopbackReceiver::LoopbackReceiver(Down, const std::string& address)
    : transport_(wsengine::ForwardTransport::Tcp) {
  open(address, 0, false, 0);
}

void LoopbackReceiver::open(const std::string& address, int port, bool up, int tcpReceiveBuffer) {
  const bool tcp = transport_ != wsengine::ForwardTransport::Udp;
  net::Address local = loopbackAddress(address, port);
  listener_ = net::openSocket(local.family(), tcp ? SOCK_STREAM : SOCK_DGRAM);
  if (listener_ == net::kInvalidSocket) throw std::runtime_error("no socket");
#ifndef _WIN32
  // A receiver started again on the port of one that went away binds it
  // although that one's connections linger in TIME_WAIT.
  int reuse = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
  if (tcp && tcpReceiveBuffer > 0) {
    // Set before listen(): the accepted connections inherit it.
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&tcpReceiveBuffer),
                 sizeof tcpReceiveBuffer);
  }
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&local.storage), local.length) != 0) {
    const int error = net::lastError();
    net::closeSocket(listener_);
    throw std::runtime_error("cannot bind " + local.text() + ": " + net::errorText(error));
  }
  if (!tcp) {
    int size = 8 << 20;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size),
                 sizeof size);
  }
  net::Address bound;
  bound.length = sizeof bound.storage;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound.storage), &bound.length);
  port_ = ntohs(bound.family() == AF_INET6
                    ? reinterpret_cast<const sockaddr_in6*>(&bound.storage)->sin6_port
                    : reinterpret_cast<const sockaddr_in*>(&bound.storage)->sin_port);
  if (up) {
    try {
      listen();
    } catch (...) {
      net::closeSocket(listener_);
      throw;
    }
  }
}

void LoopbackReceiver::listen() {
  if (thread_.joinable()) return;
  if (transport_ != wsengine::ForwardTransport::Udp && ::listen(listener_, 16) != 0) {
    const int error = net::lastError();
    throw std::runtime_error("cannot listen on port " + std::to_string(port_) + ": " +
                             net::errorText(error));
  }
  thread_ = std::thread([this] { run(); });
}

LoopbackReceiver::~LoopbackReceiver() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  net::closeSocket(listener_);
}

std::vector<std::string> LoopbackReceiver::messages() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::set<std::string> LoopbackReceiver::senders() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return senders_;
}

std::size_t LoopbackReceiver::count() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

bool LoopbackReceiver::waitForCount(std::size_t wanted, std::chrono::milliseconds timeout) const {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  while (count() < wanted) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void LoopbackReceiver::run() {
  const bool tcp = transport_ != wsengine::ForwardTransport::Udp;
  const bool relp = transport_ == wsengine::ForwardTransport::Relp;
  std::vector<std::unique_ptr<Connection>> open;
  std::vector<char> buffer(70000);
  while (!stop_.load()) {
    const bool holding = holding_.load();
    fd_set readable;
    FD_ZERO(&readable);
    if (tcp || !holding) FD_SET(listener_, &readable);
    net::SocketHandle highest = listener_;
    for (const auto& connection : open) {
      if (holding) break;
      FD_SET(connection->socket, &readable);
      if (connection->socket > highest) highest = connection->socket;
    }
    timeval slice{0, 20000};
    const int ready = ::select(static_cast<int>(highest + 1), &readable, nullptr, nullptr, &slice);
    if (ready <= 0) continue;
    if (FD_ISSET(listener_, &readable)) {
      if (tcp) {
        const net::SocketHandle accepted = ::accept(listener_, nullptr, nullptr);
        if (accepted != net::kInvalidSocket) {
          open.push_back(std::make_unique<Connection>(Connection{accepted, {}, {}}));
          connections_.fetch_add(1);
        }
      } else {
        net::Address from;
        from.length = sizeof from.storage;
        const auto got = ::recvfrom(listener_, buffer.data(), static_cast<int>(buffer.size()), 0,
                                    reinterpret_cast<sockaddr*>(&from.storage), &from.length);
        if (got >= 0) {
          const std::lock_guard<std::mutex> lock(mutex_);
          messages_.emplace_back(buffer.data(), static_cast<std::size_t>(got));
          senders_.insert(from.text());
        }
      }
    }
    for (auto it = open.begin(); it != open.end();) {
      Connection& connection = **it;
      if (!FD_ISSET(connection.socket, &readable)) {
        ++it;
        continue;
      }
      const auto got = ::recv(connection.socket, buffer.data(), static_cast<int>(buffer.size()), 0);
      if (got <= 0) {
        if (got == 0) closed_.fetch_add(1);
        net::closeSocket(connection.socket);
        it = open.erase(it);
        continue;
      }
      const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
      std::vector<std::string> complete;
      if (relp) {
        if (!serveRelp(connection, bytes, complete)) {
          {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (std::string& message : complete) messages_.push_back(std::move(message));
          }
          net::closeSocket(connection.socket);
          it = open.erase(it);
          continue;
        }
      } else {
        complete = connection.parser.feed(bytes);
        if (connection.parser.broken()) badFrame_.store(true);
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (std::string& message : complete) messages_.push_back(std::move(message));
      }
      ++it;
    }
  }
  for (const auto& connection : open) net::closeSocket(connection->socket);
}

}  // namespace wstest
