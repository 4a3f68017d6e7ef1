#include "forward/datagram_sender.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "sockets/datagrams.h"

namespace wsengine {

namespace {

// The largest UDP payload: 65535 less the UDP header, less the IPv4 header.
constexpr std::size_t kMaxDatagramIpv4 = 65507;
constexpr std::size_t kMaxDatagramIpv6 = 65527;

std::size_t maxDatagram(const net::Address& address) {
  return address.family() == AF_INET6 ? kMaxDatagramIpv6 : kMaxDatagramIpv4;
}

}  // namespace

DatagramSender::DatagramSender(const ReportPath& report, const DrainDeadline& drain,
                               ForwardTally& tally)
    : report_(report), drain_(drain), tally_(tally) {}

void DatagramSender::close() {
  net::closeSocket(socket_);
  socket_ = net::kInvalidSocket;
  connected_ = false;
}

bool DatagramSender::open(int family) {
  close();
  socket_ = net::openSocket(family, SOCK_DGRAM);
  family_ = family;
  if (socket_ != net::kInvalidSocket) return true;
  if (sendError_.begin()) {
    report_.report(Severity::Error,
                   "forwarding: no UDP socket: " + net::errorText(net::lastError()) + "; retrying");
  }
  return false;
}

bool DatagramSender::connectTo(const net::Address& to) {
  if (connected_ && peer_ == to) return true;
  if (net::connectDatagrams(socket_, to)) {
    connected_ = true;
    peer_ = to;
    return true;
  }
  // Unconnected, each datagram names its destination instead. A socket still
  // connected to an earlier address is made anew: some systems send a
  // connected socket's datagrams to its peer whatever they name.
  if (connected_ && !open(to.family())) return false;
  connected_ = false;
  return true;
}

DatagramSender::Send DatagramSender::send(MessageBatch& batch, const net::Address& to) {
  if ((socket_ == net::kInvalidSocket || family_ != to.family()) && !open(to.family())) {
    return Send::NoSocket;
  }
  if (!connectTo(to)) return Send::NoSocket;
  const std::size_t limit = maxDatagram(to);
  Send result = Send::Sent;
  std::array<std::string_view, net::kMaxDatagramRun> run;
  while (!batch.empty() && !drain_.over()) {
    // The oldest messages up to the first that no datagram can carry.
    const std::size_t peeked = batch.peek(run.data(), run.size());
    std::size_t fit = 0;
    while (fit < peeked && run[fit].size() <= limit) ++fit;
    std::size_t sent = 0;
    if (fit != 0) {
      sent = connected_ ? net::sendConnectedDatagrams(socket_, run.data(), fit)
                        : net::sendDatagrams(socket_, run.data(), fit, to);
    }
    const int sendError = sent < fit ? net::lastError() : 0;
    for (std::size_t i = 0; i < sent; ++i) batch.popFront();
    if (sent != 0) {
      tally_.sent(sent);
      tooLong_.end();
      if (sendError_.end()) {
        report_.report(Severity::Info, "forwarding: sending to " + to.text() + " works again");
      }
    }
    if (sent == peeked) continue;
    // The message at `sent` was not sent: too long, or refused by the socket.
    const std::size_t size = run[sent].size();
    const bool tooLong = sent == fit || net::messageTooLong(sendError);
    batch.popFront();
    if (tooLong) {
      tally_.droppedInFlight(tally_.droppedTooLong);
      if (tooLong_.begin()) {
        report_.report(Severity::Warning, "forwarding: a message of " + std::to_string(size) +
                                              " bytes is longer than one UDP datagram can carry (" +
                                              std::to_string(limit) + "); dropped and counted");
      }
    } else {
      tally_.droppedInFlight(tally_.droppedSendError);
      result = Send::SendFailed;
      if (sendError_.begin()) {
        report_.report(Severity::Warning, "forwarding: sending to " + to.text() + " failed: " +
                                              net::errorText(sendError) + "; dropped and counted");
      }
    }
  }
  return result;
}

}  // namespace wsengine
