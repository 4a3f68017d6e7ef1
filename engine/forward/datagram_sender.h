// Sends batches to the collector over UDP, one message per datagram, in runs
// of as many datagrams as one system call takes, from a socket of the
// address's family connected to the collector (where it cannot be connected,
// each datagram names it). A message longer than one datagram can carry is dropped
// and counted, reported once per episode (a message sent whole ends it); so is
// one that the socket refuses (a send that works ends that episode, and says
// so). Used by the sender thread only.
#pragma once

#include "forward/drain_deadline.h"
#include "forward/forward_tally.h"
#include "forward/record_queue.h"
#include "report/report_episode.h"
#include "report/report_path.h"
#include "sockets/socket_address.h"
#include "sockets/sockets.h"

namespace wsengine {

class DatagramSender {
 public:
  enum class Send {
    Sent,        // every message sent or dropped as too long, or the drain time ran out
    NoSocket,    // no UDP socket could be made (reported once per episode); nothing sent
    SendFailed,  // the socket refused messages: dropped, counted, reported
  };

  // REQUIRES: the arguments outlive the sender.
  DatagramSender(const ReportPath& report, const DrainDeadline& drain, ForwardTally& tally);
  DatagramSender(const DatagramSender&) = delete;
  DatagramSender& operator=(const DatagramSender&) = delete;
  ~DatagramSender() { close(); }

  // Sends the batch's messages to `to`, oldest first, taking each one sent or
  // dropped off the batch, until it is empty or the drain time is over.
  Send send(MessageBatch& batch, const net::Address& to);

  void close();

 private:
  // Makes a new socket of `family`; false (reported) when none can be made.
  bool open(int family);
  // Connects the socket to `to` unless it is connected there already; where
  // it cannot be, leaves it unconnected. False when no socket is left.
  bool connectTo(const net::Address& to);

  const ReportPath& report_;
  const DrainDeadline& drain_;
  ForwardTally& tally_;

  net::SocketHandle socket_ = net::kInvalidSocket;
  int family_ = AF_UNSPEC;
  bool connected_ = false;  // to peer_
  net::Address peer_;
  ReportEpisode tooLong_;
  ReportEpisode sendError_;
};

}  // namespace wsengine
