#include "receive/parked_connection.h"

#include <utility>

namespace wsengine {

ParkedConnection::ParkedConnection(ListenAddress listener, std::string where,
                                   net::SocketHandle socket, std::string peer,
                                   std::string unfinished)
    : listener_(std::move(listener)),
      where_(std::move(where)),
      socket_(socket),
      peer_(std::move(peer)),
      unfinished_(std::move(unfinished)) {}

ParkedConnection::~ParkedConnection() {
  if (socket_ != net::kInvalidSocket) net::closeSocket(socket_);
}

ParkedConnection::ParkedConnection(ParkedConnection&& other) noexcept
    : listener_(std::move(other.listener_)),
      where_(std::move(other.where_)),
      socket_(other.takeSocket()),
      peer_(std::move(other.peer_)),
      unfinished_(std::move(other.unfinished_)) {}

ParkedConnection& ParkedConnection::operator=(ParkedConnection&& other) noexcept {
  if (this == &other) return *this;
  if (socket_ != net::kInvalidSocket) net::closeSocket(socket_);
  listener_ = std::move(other.listener_);
  where_ = std::move(other.where_);
  socket_ = other.takeSocket();
  peer_ = std::move(other.peer_);
  unfinished_ = std::move(other.unfinished_);
  return *this;
}

net::SocketHandle ParkedConnection::takeSocket() {
  return std::exchange(socket_, net::kInvalidSocket);
}

void ParkedConnection::close(const ReportPath& report) noexcept {
  if (socket_ == net::kInvalidSocket) return;
  net::closeSocket(takeSocket());
  if (unfinished_.empty()) return;
  try {
    report.report(Severity::Warning, where_ + ": stop closed the connection from " + peer_ +
                                         " inside a frame (" + std::to_string(unfinished_.size()) +
                                         " bytes dropped)");
  } catch (...) {
    // Out of memory for the text: the report is lost, the connection is closed.
  }
  unfinished_.clear();
}

}  // namespace wsengine
