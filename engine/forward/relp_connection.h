// The RELP session with the collector (rsyslog's imrelp): a non-blocking TCP
// connect, the "open" handshake, then the syslog commands of a batch sent
// with up to kWindow of them unacknowledged at a time. A record leaves the
// batch only when the collector has answered it: "200" counts it as
// forwarded and acknowledged, any other code as refused (droppedSendError,
// reported once per outage). When the session ends before every answer came
// (the collector closed it, sent "serverclose", sent what is not RELP, or gave
// no answer for the acknowledgement timeout, which counts as a dead link), the unanswered
// records stay in the batch to be sent again on the next session, where they
// count as resent. Owns its socket. Used by the sender thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "forward/drain_deadline.h"
#include "forward/forward_tally.h"
#include "forward/record_queue.h"
#include "report/report_episode.h"
#include "report/report_path.h"
#include "sockets/socket_address.h"
#include "sockets/sockets.h"

namespace wsengine {

class RelpConnection {
 public:
  // The most syslog commands sent and not yet answered.
  static constexpr std::size_t kWindow = 128;

  enum class Connect {
    Failed,       // reported (once per outage); the connection is closed
    Connected,    // the first session, or one after a close with no outage
    Reconnected,  // the session that ends an outage (reported)
  };
  enum class Send {
    Sent,       // every record of the batch answered
    DrainOver,  // the stop's drain time ran out first; the session is closed
    Failed,     // reported (once per outage); the session is closed
  };

  // A collector that answers nothing for `ackTimeout`, with commands waiting
  // for its answer, is taken for a dead link: the session is closed and the
  // unanswered records are sent again on a new one.
  // REQUIRES: the references outlive the connection.
  RelpConnection(const ReportPath& report, const DrainDeadline& drain, ForwardTally& tally,
                 std::chrono::milliseconds ackTimeout);
  RelpConnection(const RelpConnection&) = delete;
  RelpConnection& operator=(const RelpConnection&) = delete;
  ~RelpConnection() { close(); }

  // True while the session is open and the collector at `to` has not closed
  // it; when it has, closes it and reports that (once per outage).
  // REQUIRES: no command is waiting for its answer (between batches).
  bool stillUp(const net::Address& to);

  // Connects to `to` (the address of `host`) and opens the session, waiting
  // at most 3 s for the connection and the acknowledgement timeout for the answer, or until
  // the drain time is over. REQUIRES: not up().
  Connect connect(const net::Address& to, const std::string& host);

  // Sends the batch's records as syslog commands and waits for their
  // answers (see above). REQUIRES: up(), connected to `to`.
  Send send(MessageBatch& batch, const net::Address& to);

  bool up() const { return up_; }
  // Ends the session: a "close" command is sent when it is open (without
  // waiting for the answer), then the socket is closed.
  void close();

 private:
  enum class Wait { Ready, Timeout, Failed };
  // Sends out_ and reads answers into in_ until `done()` or a failure;
  // `why` says what failed.
  template <typename Done>
  Wait exchange(Done done, std::string& why);
  // Takes the answers in in_ as far as they are whole. False with `why`
  // when the collector sent what does not belong to the session.
  bool takeAnswers(std::string& why);
  bool answerOne(std::uint32_t txnr, std::string_view data, std::string& why);
  void drop();
  Send fail(const net::Address& to, const std::string& why);

  const ReportPath& report_;
  const DrainDeadline& drain_;
  ForwardTally& tally_;
  const std::chrono::milliseconds ackTimeout_;

  net::SocketHandle socket_ = net::kInvalidSocket;
  bool up_ = false;
  std::uint32_t txnr_ = 1;  // the number of the next command
  ReportEpisode outage_;
  ReportEpisode refused_;
  // Records sent on a session that ended before their answer: the next ones
  // sent count as resent.
  std::uint64_t unanswered_ = 0;

  // The bytes still to write, and those read and not yet parsed.
  std::string out_;
  std::size_t outSent_ = 0;
  std::string in_;
  // The open's answer, once it came.
  bool opened_ = false;
  std::string openAnswer_;
  // The batch being sent: its messages, the number of each one's command
  // and whether it is answered (the first `answered_` are off the batch).
  MessageBatch* batch_ = nullptr;
  std::vector<std::string_view> messages_;
  std::vector<std::uint32_t> txnrs_;
  std::vector<int> codes_;  // 0: no answer yet
  std::size_t answered_ = 0;
  std::chrono::steady_clock::time_point lastAnswer_{};
};

}  // namespace wsengine
