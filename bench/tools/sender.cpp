// bench-sender: sends COUNT RFC 5424 messages of about 120 bytes, each with
// its own sequence number "seq=NNNNNNNNNN" (FIRST, FIRST+1, ...), to one
// receiver over UDP (sendmmsg in batches) or TCP (octet counting over K
// connections, batches handed out in turn), at full speed or at a fixed rate.
//
//   bench-sender --udp|--tcp A.B.C.D:PORT --count N [--first S] [--rate R]
//                [--batch B] [--connections K] [--reconnect]
//
// On success prints one line "first_send_ns=T0 last_send_ns=T1 sent=N
// refused=R" (wall-clock nanoseconds) and exits 0. `refused` counts UDP
// messages the kernel reported as refused (nothing listening).
//
// --reconnect (TCP, one connection): a client that outlives its receiver's
// restarts. A send that fails is counted, its batch is not sent again, and
// the connection is made anew; the line then adds "failed_sends=F
// failed_messages=M reconnects=C failed=A-B,..." (the sequence numbers of the
// batches whose send failed; "-" for none). `sent` counts the messages whose
// send returned.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "endpoint.h"

namespace {

constexpr const char* kProgram = "bench-sender";
constexpr std::size_t kMessageSize = 120;
constexpr int kSeqDigits = 10;

struct Options {
  bool tcp = false;
  sockaddr_in target{};
  std::uint64_t count = 0;
  std::uint64_t first = 0;
  double rate = 0;  // messages per second; 0 is full speed
  int batch = 64;
  int connections = 1;
  bool reconnect = false;
};

[[noreturn]] void usage(const std::string& why) {
  wsbench::die(kProgram,
               why +
                   "\nusage: bench-sender --udp|--tcp A.B.C.D:PORT --count N [--first S]"
                   " [--rate R] [--batch B] [--connections K]",
               false, 2);
}

std::uint64_t number(const char* text, const char* what) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') usage(std::string("bad ") + what + ": " + text);
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  bool haveTarget = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reconnect") {
      o.reconnect = true;
      continue;
    }
    if (i + 1 >= argc) usage("missing value after " + arg);
    const char* value = argv[++i];
    if (arg == "--udp" || arg == "--tcp") {
      o.tcp = arg == "--tcp";
      if (!wsbench::parseEndpoint(value, o.target)) usage(std::string("bad address: ") + value);
      haveTarget = true;
    } else if (arg == "--count") {
      o.count = number(value, "count");
    } else if (arg == "--first") {
      o.first = number(value, "first");
    } else if (arg == "--rate") {
      o.rate = static_cast<double>(number(value, "rate"));
    } else if (arg == "--batch") {
      o.batch = static_cast<int>(number(value, "batch"));
    } else if (arg == "--connections") {
      o.connections = static_cast<int>(number(value, "connections"));
    } else {
      usage("unknown option " + arg);
    }
  }
  if (!haveTarget) usage("no --udp or --tcp address");
  if (o.batch < 1 || o.batch > 1024) usage("batch must be 1..1024");
  if (o.connections < 1 || o.connections > 1000) usage("connections must be 1..1000");
  if (o.reconnect && (!o.tcp || o.connections != 1))
    usage("--reconnect is TCP over one connection");
  return o;
}

// One message with its sequence number at a fixed offset, so each send only
// rewrites the digits.
class MessageTemplate {
 public:
  MessageTemplate() {
    char stamp[40];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    (void)std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    std::string head = std::string("<134>1 ") + stamp + " benchhost wsbench " +
                       std::to_string(getpid()) + " load - seq=";
    seqOffset_ = head.size();
    text_ = head + std::string(kSeqDigits, '0') + " ";
    while (text_.size() < kMessageSize) text_.push_back(static_cast<char>('a' + text_.size() % 26));
  }
  const std::string& text() const { return text_; }
  // Writes `seq` as kSeqDigits digits into `buffer`, a copy of text().
  void stamp(char* buffer, std::uint64_t seq) const {
    char* digit = buffer + seqOffset_ + kSeqDigits;
    for (int i = 0; i < kSeqDigits; ++i) {
      *--digit = static_cast<char>('0' + seq % 10);
      seq /= 10;
    }
  }

 private:
  std::string text_;
  std::size_t seqOffset_ = 0;
};

// Sleeps until `sent` messages are due at `rate` per second after `start`.
void pace(const timespec& start, std::uint64_t sent, double rate) {
  if (rate <= 0) return;
  const double due = static_cast<double>(sent) / rate;
  timespec at = start;
  const auto whole = static_cast<time_t>(due);
  at.tv_sec += whole;
  at.tv_nsec += static_cast<long>((due - static_cast<double>(whole)) * 1e9);
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

int connectedSocket(const Options& o) {
  const int fd = socket(AF_INET, o.tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (fd < 0) wsbench::die(kProgram, "socket", true);
  if (o.tcp) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  } else {
    const int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&o.target), sizeof o.target) != 0) {
    wsbench::die(kProgram, "connect", true);
  }
  return fd;
}

struct Result {
  std::int64_t firstNs = 0;
  std::int64_t lastNs = 0;
  std::uint64_t sent = 0;
  std::uint64_t refused = 0;
  // --reconnect only.
  std::uint64_t failedSends = 0;
  std::uint64_t failedMessages = 0;
  std::uint64_t reconnects = 0;
  std::string failed;
};

Result sendUdp(const Options& o, const MessageTemplate& message, const timespec& start) {
  const int fd = connectedSocket(o);
  const std::size_t size = message.text().size();
  std::vector<char> buffers(static_cast<std::size_t>(o.batch) * size);
  std::vector<iovec> iov(static_cast<std::size_t>(o.batch));
  std::vector<mmsghdr> headers(static_cast<std::size_t>(o.batch));
  for (std::size_t i = 0; i < iov.size(); ++i) {
    std::memcpy(&buffers[i * size], message.text().data(), size);
    iov[i] = {&buffers[i * size], size};
    headers[i] = {};
    headers[i].msg_hdr.msg_iov = &iov[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  Result r;
  r.firstNs = wsbench::wallNanos();
  std::uint64_t done = 0;
  while (done < o.count) {
    pace(start, done, o.rate);
    const auto n = static_cast<unsigned>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(o.batch), o.count - done));
    for (unsigned i = 0; i < n; ++i) message.stamp(&buffers[i * size], o.first + done + i);
    unsigned offset = 0;
    while (offset < n) {
      const int sent = sendmmsg(fd, &headers[offset], n - offset, 0);
      if (sent > 0) {
        offset += static_cast<unsigned>(sent);
      } else if (errno == ECONNREFUSED) {
        ++r.refused;
        ++offset;  // that message was not delivered; the next ones may be
      } else if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR) {
        usleep(50);
      } else {
        wsbench::die(kProgram, "sendmmsg", true);
      }
    }
    done += n;
  }
  r.lastNs = wsbench::wallNanos();
  r.sent = done - r.refused;
  close(fd);
  return r;
}

void sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) wsbench::die(kProgram, "send", true);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// False when a send fails (the peer closed or reset the connection).
bool trySendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A new connection to the target, tried every 10 ms for at most 10 s.
int reconnect(const Options& o) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) wsbench::die(kProgram, "socket", true);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&o.target), sizeof o.target) == 0) return fd;
    close(fd);
    usleep(10000);
  }
  wsbench::die(kProgram, "reconnect: no connection within 10 s", false);
}

Result sendTcp(const Options& o, const MessageTemplate& message, const timespec& start) {
  std::vector<int> fds;
  fds.reserve(static_cast<std::size_t>(o.connections));
  for (int i = 0; i < o.connections; ++i) fds.push_back(connectedSocket(o));
  const std::string frameHead = std::to_string(message.text().size()) + " ";
  const std::size_t frameSize = frameHead.size() + message.text().size();
  std::vector<char> frames(static_cast<std::size_t>(o.batch) * frameSize);
  for (std::size_t i = 0; i < static_cast<std::size_t>(o.batch); ++i) {
    std::memcpy(&frames[i * frameSize], frameHead.data(), frameHead.size());
    std::memcpy(&frames[i * frameSize + frameHead.size()], message.text().data(),
                message.text().size());
  }
  Result r;
  r.firstNs = wsbench::wallNanos();
  std::uint64_t done = 0;
  std::size_t next = 0;
  while (done < o.count) {
    pace(start, done, o.rate);
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(o.batch), o.count - done));
    for (std::size_t i = 0; i < n; ++i) {
      message.stamp(&frames[i * frameSize + frameHead.size()], o.first + done + i);
    }
    if (!o.reconnect) {
      sendAll(fds[next], frames.data(), n * frameSize);
    } else if (!trySendAll(fds[0], frames.data(), n * frameSize)) {
      ++r.failedSends;
      r.failedMessages += n;
      r.failed += (r.failed.empty() ? "" : ",") + std::to_string(o.first + done) + "-" +
                  std::to_string(o.first + done + n - 1);
      close(fds[0]);
      fds[0] = reconnect(o);
      ++r.reconnects;
    }
    next = (next + 1) % fds.size();
    done += n;
  }
  r.lastNs = wsbench::wallNanos();
  r.sent = done - r.failedMessages;
  for (const int fd : fds) {
    shutdown(fd, SHUT_WR);
    close(fd);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const MessageTemplate message;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const Result r =
      options.tcp ? sendTcp(options, message, start) : sendUdp(options, message, start);
  std::printf("first_send_ns=%" PRId64 " last_send_ns=%" PRId64 " sent=%" PRIu64
              " refused=%" PRIu64,
              r.firstNs, r.lastNs, r.sent, r.refused);
  if (options.reconnect) {
    std::printf(
        " failed_sends=%" PRIu64 " failed_messages=%" PRIu64 " reconnects=%" PRIu64 " failed=%s",
        r.failedSends, r.failedMessages, r.reconnects, r.failed.empty() ? "-" : r.failed.c_str());
  }
  std::printf("\n");
  return 0;
}
