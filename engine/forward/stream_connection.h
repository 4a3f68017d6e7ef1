// The TCP connection to the collector: a non-blocking connect with a timeout,
// telling when the collector has closed it, and the octet-counted frames of a
// batch written until all are sent or the connection fails. An outage (cannot
// connect, closed by the collector, a send that failed) is reported once per
// episode, and the connection that ends it once. Used by the sender thread
// only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "forward/drain_deadline.h"
#include "forward/forward_tally.h"
#include "forward/record_queue.h"
#include "forward/unacked_records.h"
#include "report/report_episode.h"
#include "report/report_path.h"
#include "sockets/socket_address.h"
#include "sockets/sockets.h"

namespace wsengine {

class StreamConnection {
 public:
  enum class Connect {
    Failed,       // reported (once per outage); the connection is closed
    Connected,    // the first connection, or one after a close with no outage
    Reconnected,  // the connection that ends an outage (reported)
  };
  enum class Send {
    Sent,       // the whole batch
    DrainOver,  // the stop's drain time ran out first; the connection stays
    Failed,     // reported (once per outage); the connection is closed
  };

  // REQUIRES: the arguments outlive the connection.
  StreamConnection(const ReportPath& report, const DrainDeadline& drain, ForwardTally& tally);
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;
  ~StreamConnection() { close(); }

  // True while connected and the collector at `to` has not closed the
  // connection; when it has, closes it and reports that (once per outage).
  bool stillUp(const net::Address& to);

  // Connects to `to` (the address of `host`), waiting at most 3 s or until
  // the drain time is over. REQUIRES: not connected.
  Connect connect(const net::Address& to, const std::string& host);

  // Writes the batch's messages as octet-counted frames; each one sent whole
  // is taken off the batch and counted as forwarded. A frame cut short is
  // sent again, whole, on the next connection; the records of a connection
  // that breaks whose bytes were never acknowledged are counted lost.
  // REQUIRES: connected to `to`.
  Send send(MessageBatch& batch, const net::Address& to);

  bool up() const { return up_; }
  void close();

 private:
  const ReportPath& report_;
  const DrainDeadline& drain_;
  ForwardTally& tally_;

  net::SocketHandle socket_ = net::kInvalidSocket;
  bool up_ = false;
  ReportEpisode outage_;
  // The records sent on this connection that the collector may not have acknowledged.
  UnackedRecords unacked_;
  // The frames of the batch being sent, and where each one ends.
  std::string frames_;
  std::vector<std::size_t> frameEnds_;
};

}  // namespace wsengine
