// bench-collector: the collector of the forwarding measurements, built to be
// faster than any forwarder it measures. It keeps nothing but counts: each
// message's sequence number "seq=NNNNNNNNNN" (bench-sender's) is marked in a
// table of COUNT, so that every record is counted once, repeats apart, and a
// number lower than the last one of its sender's range counts as out of order
// (the ranges are COUNT split over SENDERS, as bench/run hands them out).
// UDP: one socket, recvmmsg in batches of 1024, a receive buffer forced as
// large as it gets (printed), the kernel's count of datagrams dropped for want
// of room (SO_RXQ_OVFL). TCP: any number of connections, each frame either
// octet-counted ("LEN SP MSG") or ended by LF, told apart by its first byte.
//
//   bench-collector --udp|--tcp A.B.C.D:PORT --count N [--senders K]
//                   [--rcvbuf BYTES]
//
// Prints "bound=PORT rcvbuf=GRANTED" once listening. Each line on stdin is
// answered with the counts so far: "received=R distinct=D duplicates=X
// outside=O unnumbered=U out_of_order=K kernel_drops=Z connections=C";
// end of input or SIGTERM prints them once more and exits 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "endpoint.h"

namespace {

constexpr const char* kProgram = "bench-collector";
constexpr int kBatch = 1024;
constexpr std::size_t kDatagramMax = 65536;
constexpr std::size_t kDatagramRoom = 2048;  // the bench's messages are ~120 bytes
constexpr int kSeqDigits = 10;

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int /*signal*/) { stopRequested = 1; }

class Tally {
 public:
  Tally(std::uint64_t count, std::uint64_t senders)
      : seen_(count, 0),
        share_(senders == 0 ? count : count / senders),
        last_(senders == 0 ? 1 : senders, -1) {}

  void message(const char* data, std::size_t size) {
    ++received_;
    const char* at = static_cast<const char*>(memmem(data, size, "seq=", 4));
    if (at == nullptr || static_cast<std::size_t>(at - data) + 4 + kSeqDigits > size) {
      ++unnumbered_;
      return;
    }
    std::uint64_t seq = 0;
    for (int i = 0; i < kSeqDigits; ++i) {
      const char c = at[4 + i];
      if (c < '0' || c > '9') {
        ++unnumbered_;
        return;
      }
      seq = seq * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (seq >= seen_.size()) {
      ++outside_;
      return;
    }
    if (seen_[seq] != 0) {
      ++duplicates_;
      return;
    }
    seen_[seq] = 1;
    ++distinct_;
    std::size_t range = share_ == 0 ? 0 : static_cast<std::size_t>(seq / share_);
    if (range >= last_.size()) range = last_.size() - 1;
    if (static_cast<std::int64_t>(seq) < last_[range]) ++outOfOrder_;
    last_[range] = static_cast<std::int64_t>(seq);
  }

  void print(std::uint64_t kernelDrops, std::uint64_t connections) const {
    std::printf(
        "received=%llu distinct=%llu duplicates=%llu outside=%llu unnumbered=%llu "
        "out_of_order=%llu kernel_drops=%llu connections=%llu\n",
        static_cast<unsigned long long>(received_), static_cast<unsigned long long>(distinct_),
        static_cast<unsigned long long>(duplicates_), static_cast<unsigned long long>(outside_),
        static_cast<unsigned long long>(unnumbered_), static_cast<unsigned long long>(outOfOrder_),
        static_cast<unsigned long long>(kernelDrops), static_cast<unsigned long long>(connections));
    (void)std::fflush(stdout);
  }

 private:
  std::vector<unsigned char> seen_;
  std::uint64_t share_;
  std::vector<std::int64_t> last_;
  std::uint64_t received_ = 0;
  std::uint64_t distinct_ = 0;
  std::uint64_t duplicates_ = 0;
  std::uint64_t outside_ = 0;
  std::uint64_t unnumbered_ = 0;
  std::uint64_t outOfOrder_ = 0;
};

// One TCP connection's bytes not yet framed.
struct Stream {
  int fd = -1;
  std::string pending;
};

// Takes every whole frame off the front of `pending`.
void frames(std::string& pending, Tally& tally) {
  std::size_t at = 0;
  for (;;) {
    if (at >= pending.size()) break;
    const char first = pending[at];
    if (first >= '1' && first <= '9') {
      const std::size_t space = pending.find(' ', at);
      if (space == std::string::npos) break;
      const std::size_t length = std::strtoull(pending.c_str() + at, nullptr, 10);
      if (pending.size() - space - 1 < length) break;
      tally.message(pending.data() + space + 1, length);
      at = space + 1 + length;
    } else {
      const std::size_t end = pending.find('\n', at);
      if (end == std::string::npos) break;
      tally.message(pending.data() + at, end - at);
      at = end + 1;
    }
  }
  pending.erase(0, at);
}

}  // namespace

int main(int argc, char** argv) {
  sockaddr_in address{};
  bool haveAddress = false;
  bool tcp = false;
  std::uint64_t count = 0;
  std::uint64_t senders = 1;
  int rcvbuf = 256 << 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--udp" || arg == "--tcp") {
      tcp = arg == "--tcp";
      haveAddress = wsbench::parseEndpoint(argv[i + 1], address);
    } else if (arg == "--count") {
      count = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (arg == "--senders") {
      senders = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (arg == "--rcvbuf") {
      rcvbuf = static_cast<int>(std::strtol(argv[i + 1], nullptr, 10));
    } else {
      wsbench::die(kProgram, "unknown option " + arg, false, 2);
    }
  }
  if (!haveAddress || count == 0 || argc % 2 == 0) {
    wsbench::die(kProgram,
                 "usage: bench-collector --udp|--tcp A.B.C.D:PORT --count N [--senders K]"
                 " [--rcvbuf BYTES]",
                 false, 2);
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) wsbench::die(kProgram, "socket", true);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  }
  if (!tcp) setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  int granted = 0;
  socklen_t grantedSize = sizeof granted;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &grantedSize);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    wsbench::die(kProgram, "bind", true);
  }
  if (tcp && listen(fd, 64) != 0) wsbench::die(kProgram, "listen", true);
  sockaddr_in bound{};
  socklen_t boundSize = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize);
  std::printf("bound=%u rcvbuf=%d\n", ntohs(bound.sin_port), granted);
  (void)std::fflush(stdout);

  Tally tally(count, senders);
  std::uint64_t kernelDrops = 0;
  std::uint64_t connections = 0;
  std::vector<char> data(static_cast<std::size_t>(kBatch) * kDatagramRoom);
  std::vector<char> big(kDatagramMax);
  std::vector<iovec> iov(kBatch);
  std::vector<mmsghdr> headers(kBatch);
  constexpr std::size_t kControl = CMSG_SPACE(sizeof(std::uint32_t));
  std::vector<char> controls(static_cast<std::size_t>(kBatch) * kControl);
  std::vector<Stream> streams;
  bool inputOpen = true;
  while (stopRequested == 0) {
    std::vector<pollfd> polls;
    polls.push_back({fd, POLLIN, 0});
    if (inputOpen) polls.push_back({STDIN_FILENO, POLLIN, 0});
    for (const Stream& s : streams) polls.push_back({s.fd, POLLIN, 0});
    if (poll(polls.data(), polls.size(), 200) < 0) {
      if (errno == EINTR) continue;
      wsbench::die(kProgram, "poll", true);
    }
    if (inputOpen && (polls[1].revents & (POLLIN | POLLHUP)) != 0) {
      char line[256];
      const ssize_t got = read(STDIN_FILENO, line, sizeof line);
      if (got <= 0) break;
      tally.print(kernelDrops, connections);
    }
    if ((polls[0].revents & POLLIN) != 0) {
      if (tcp) {
        const int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) {
          streams.push_back({conn, {}});
          ++connections;
        }
      } else {
        // Drains the socket before polling again.
        for (;;) {
          for (std::size_t i = 0; i < static_cast<std::size_t>(kBatch); ++i) {
            iov[i] = {&data[i * kDatagramRoom], kDatagramRoom};
            headers[i] = {};
            headers[i].msg_hdr.msg_iov = &iov[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            headers[i].msg_hdr.msg_control = &controls[i * kControl];
            headers[i].msg_hdr.msg_controllen = kControl;
          }
          const int got = recvmmsg(fd, headers.data(), kBatch, MSG_DONTWAIT, nullptr);
          if (got <= 0) break;
          for (int i = 0; i < got; ++i) {
            tally.message(static_cast<const char*>(iov[i].iov_base),
                          headers[i].msg_len < kDatagramRoom ? headers[i].msg_len : kDatagramRoom);
          }
          msghdr& lastHeader = headers[got - 1].msg_hdr;
          for (cmsghdr* c = CMSG_FIRSTHDR(&lastHeader); c != nullptr;
               c = CMSG_NXTHDR(&lastHeader, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
              std::uint32_t drops = 0;
              std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
              kernelDrops = drops;
            }
          }
        }
      }
    }
    for (std::size_t i = streams.size(); i-- > 0;) {
      if ((polls[(inputOpen ? 2 : 1) + i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Stream& s = streams[i];
      const ssize_t got = recv(s.fd, big.data(), big.size(), MSG_DONTWAIT);
      if (got > 0) {
        s.pending.append(big.data(), static_cast<std::size_t>(got));
        frames(s.pending, tally);
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(s.fd);
        streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  tally.print(kernelDrops, connections);
  return 0;
}
