// A TCP connection between two runs: its socket, the listen address whose
// listener accepted it, its peer, and the bytes of a frame it had begun and
// not finished, which the next run parses before anything more it reads.
// Owns the socket: closes it when destroyed. Not thread-safe.
#pragma once

#include <string>

#include "receive/listen_address.h"
#include "report/report_path.h"
#include "sockets/sockets.h"

namespace wsengine {

class ParkedConnection {
 public:
  // `where` names the listeners of the run that served it, for reports.
  ParkedConnection(ListenAddress listener, std::string where, net::SocketHandle socket,
                   std::string peer, std::string unfinished);
  ~ParkedConnection();
  ParkedConnection(ParkedConnection&& other) noexcept;
  ParkedConnection& operator=(ParkedConnection&& other) noexcept;
  ParkedConnection(const ParkedConnection&) = delete;
  ParkedConnection& operator=(const ParkedConnection&) = delete;

  const ListenAddress& listener() const { return listener_; }
  const std::string& peer() const { return peer_; }
  const std::string& unfinished() const { return unfinished_; }

  // The socket, now the caller's to close; the parked connection then owns none.
  net::SocketHandle takeSocket();
  // The unfinished frame's bytes, now the caller's.
  std::string takeUnfinished() {
    std::string taken;
    taken.swap(unfinished_);
    return taken;
  }

  // Closes the socket as a stop closes a connection: an unfinished frame is
  // dropped and reported on `report` with its size. Never throws.
  void close(const ReportPath& report) noexcept;

 private:
  ListenAddress listener_;
  std::string where_;
  net::SocketHandle socket_;
  std::string peer_;
  std::string unfinished_;
};

}  // namespace wsengine
