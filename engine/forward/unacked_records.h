// The records written whole on one TCP connection that its collector's TCP
// may not have acknowledged yet, by where each one ends in the connection's
// byte stream. Plain TCP keeps no copy of what it handed to the kernel: when
// the connection breaks, the records whose bytes were never acknowledged are
// lost, and this tells how many. Used by the sender thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace wsengine {

class UnackedRecords {
 public:
  // A new connection: nothing written on it yet.
  void connected();
  // `bytes` more were written to the socket (a frame cut short included).
  void wrote(std::size_t bytes) { written_ += bytes; }
  // The record written last ends here: all its bytes are written.
  void recordEnds() { ends_.push_back(written_); }

  // Forgets the records wholly acknowledged, the socket telling `unacked`
  // bytes not acknowledged (net::unacknowledgedBytes()); -1 (unknown)
  // forgets none.
  void acknowledged(std::int64_t unacked);
  // The connection broke with `unacked` bytes not acknowledged: the number of
  // records with a byte among them (all it holds when `unacked` is -1), and
  // it forgets them all.
  std::uint64_t broke(std::int64_t unacked);

  // Records held, not yet known to be acknowledged.
  std::size_t held() const { return ends_.size(); }

 private:
  std::uint64_t written_ = 0;
  std::deque<std::uint64_t> ends_;
};

}  // namespace wsengine
