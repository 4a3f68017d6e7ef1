// The TCP connection to the collector: a non-blocking connect with a timeout,
// telling when the collector has closed it, and the octet-counted frames of a
// batch written until all are sent or the connection fails. With TLS settings
// the frames go through a TLS session (RFC 5425) whose handshake verifies the
// collector's certificate chain and name; a refused handshake fails the
// connect like a refused connection, its reason reported. An outage (cannot
// connect, closed by the collector, a send that failed) is reported once per
// episode, a refused handshake once per episode too, and the connection that
// ends them once. Used by the sender thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forward/drain_deadline.h"
#include "forward/forward_settings.h"
#include "forward/forward_tally.h"
#include "forward/record_queue.h"
#include "forward/unacked_records.h"
#include "report/report_episode.h"
#include "report/report_path.h"
#include "sockets/socket_address.h"
#include "sockets/sockets.h"
#include "tls/tls_session.h"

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

  // REQUIRES: the arguments outlive the connection. With `tls`, each
  // connection runs TLS as those settings say.
  StreamConnection(const ReportPath& report, const DrainDeadline& drain, ForwardTally& tally,
                   std::optional<ForwardTlsSettings> tls = std::nullopt);
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;
  ~StreamConnection() { close(); }

  // True while connected and the collector at `to` has not closed the
  // connection; when it has, closes it and reports that (once per outage).
  bool stillUp(const net::Address& to);

  // Connects to `to` (the address of `host`), waiting at most 3 s or until
  // the drain time is over; with TLS, then shakes hands within 10 s more,
  // checking the certificate against the TLS name (else `host`).
  // REQUIRES: not connected.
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
  // The TLS session over the socket just connected to `to`; false (reported
  // once per episode, the connection closed by the caller) when it failed.
  bool startTls(const net::Address& to, const std::string& host);
  // Waits at most one slice for the socket to take bytes or (`read`) bring
  // them; false when the wait failed.
  bool waitFor(bool read);
  // Writes [data, data + size) as far as the socket takes it now; the bytes
  // sent, or -1 (`error` set: a socket code, or -1 with `why` for TLS).
  long writeSome(const char* data, std::size_t size, bool& blocked, std::string& why);

  const ReportPath& report_;
  const DrainDeadline& drain_;
  ForwardTally& tally_;

  const std::optional<ForwardTlsSettings> tls_;

  net::SocketHandle socket_ = net::kInvalidSocket;
  bool up_ = false;
  ReportEpisode outage_;
  // The records sent on this connection that the collector may not have acknowledged.
  UnackedRecords unacked_;
  // TLS: the client context, made at the first connect (again after it failed).
  std::shared_ptr<const tls::Context> tlsContext_;
  std::unique_ptr<tls::Session> session_;
  // TLS handshakes refused since the last connection that worked.
  ReportEpisode refused_;
  // A blocked TLS write waits for the socket to bring bytes, not to take them.
  bool writeWaitsForRead_ = false;
  // The frames of the batch being sent, and where each one ends.
  std::string frames_;
  std::vector<std::size_t> frameEnds_;
};

}  // namespace wsengine
