// bench-floor: the physical floor the engine is measured against. One thread
// receives UDP datagrams with recvmmsg and appends one line per message to a
// large buffer that it writes with write() when full or when the socket falls
// idle: "RECEIVE-TIME SENDER MESSAGE", the receive time in RFC 3339 UTC with
// microseconds, control characters of the message escaped as \xHH, a trailing
// LF, CR LF or NUL dropped.
//
//   bench-floor --udp A.B.C.D:PORT --out FILE [--rcvbuf BYTES]
//
// Prints "bound=PORT rcvbuf=GRANTED" once listening; SIGTERM or SIGINT writes
// what is buffered and exits 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "endpoint.h"

namespace {

constexpr const char* kProgram = "bench-floor";
constexpr int kBatch = 256;
constexpr std::size_t kDatagramMax = 65536;
constexpr std::size_t kWriteBuffer = 4u << 20;

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int /*signal*/) { stopRequested = 1; }

class LineBuffer {
 public:
  explicit LineBuffer(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer + 4 * kDatagramMax); }
  void append(const char* data, std::size_t size) { buffer_.append(data, size); }
  void push(char c) { buffer_.push_back(c); }
  bool full() const { return buffer_.size() >= kWriteBuffer; }
  void flush() {
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
      const ssize_t n = write(fd_, data, left);
      if (n < 0) wsbench::die(kProgram, "write", true);
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }

 private:
  int fd_;
  std::string buffer_;
};

// The receive time as text; the part up to the seconds is made once a second.
class Stamp {
 public:
  void append(LineBuffer& out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != second_) {
      second_ = now.tv_sec;
      std::tm utc{};
      gmtime_r(&now.tv_sec, &utc);
      (void)std::strftime(head_, sizeof head_, "%Y-%m-%dT%H:%M:%S.", &utc);
      headSize_ = std::strlen(head_);
    }
    char micros[8];
    long us = now.tv_nsec / 1000;
    for (int i = 5; i >= 0; --i) {
      micros[i] = static_cast<char>('0' + us % 10);
      us /= 10;
    }
    micros[6] = 'Z';
    micros[7] = ' ';
    out.append(head_, headSize_);
    out.append(micros, sizeof micros);
  }

 private:
  time_t second_ = -1;
  char head_[32] = {};
  std::size_t headSize_ = 0;
};

// The sender as "A.B.C.D:PORT"; remade only when the sender changes.
class SenderText {
 public:
  void append(LineBuffer& out, const sockaddr_in& from) {
    if (from.sin_addr.s_addr != last_.sin_addr.s_addr || from.sin_port != last_.sin_port ||
        size_ == 0) {
      last_ = from;
      char ip[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
      size_ = static_cast<std::size_t>(
          std::snprintf(text_, sizeof text_, "%s:%u ", ip, ntohs(from.sin_port)));
    }
    out.append(text_, size_);
  }

 private:
  sockaddr_in last_{};
  char text_[32] = {};
  std::size_t size_ = 0;
};

void appendEscaped(LineBuffer& out, const char* data, std::size_t size) {
  if (size > 0 && (data[size - 1] == '\n' || data[size - 1] == '\0')) --size;
  if (size > 0 && data[size - 1] == '\r') --size;
  std::size_t plain = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c != 0x7f && c != '\\') continue;
    out.append(data + plain, i - plain);
    static const char kHex[] = "0123456789abcdef";
    const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    out.append(escaped, sizeof escaped);
    plain = i + 1;
  }
  out.append(data + plain, size - plain);
  out.push('\n');
}

}  // namespace

int main(int argc, char** argv) {
  sockaddr_in address{};
  std::string outPath;
  int rcvbuf = 64 << 20;
  bool haveAddress = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--udp") {
      haveAddress = wsbench::parseEndpoint(argv[i + 1], address);
    } else if (arg == "--out") {
      outPath = argv[i + 1];
    } else if (arg == "--rcvbuf") {
      rcvbuf = static_cast<int>(std::strtol(argv[i + 1], nullptr, 10));
    } else {
      wsbench::die(kProgram, "unknown option " + arg, false, 2);
    }
  }
  if (!haveAddress || outPath.empty() || argc % 2 == 0) {
    wsbench::die(kProgram, "usage: bench-floor --udp A.B.C.D:PORT --out FILE [--rcvbuf BYTES]",
                 false, 2);
  }

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) wsbench::die(kProgram, "socket", true);
  // As the engine does: ask for the size, and force it when privileged.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  }
  int granted = 0;
  socklen_t grantedSize = sizeof granted;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &grantedSize);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    wsbench::die(kProgram, "bind", true);
  }
  timeval timeout{0, 100000};  // wakes to flush and to see a stop request
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in bound{};
  socklen_t boundSize = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize);

  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) wsbench::die(kProgram, "open " + outPath, true);
  std::printf("bound=%u rcvbuf=%d\n", ntohs(bound.sin_port), granted);
  (void)std::fflush(stdout);

  std::vector<char> data(static_cast<std::size_t>(kBatch) * kDatagramMax);
  std::vector<iovec> iov(kBatch);
  std::vector<sockaddr_in> from(kBatch);
  std::vector<mmsghdr> headers(kBatch);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kBatch); ++i) {
    iov[i] = {&data[i * kDatagramMax], kDatagramMax};
  }
  LineBuffer lines(out);
  Stamp stamp;
  SenderText sender;
  while (stopRequested == 0) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(kBatch); ++i) {
      headers[i] = {};
      headers[i].msg_hdr.msg_iov = &iov[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      headers[i].msg_hdr.msg_name = &from[i];
      headers[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    const int n = recvmmsg(fd, headers.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        wsbench::die(kProgram, "recvmmsg", true);
      }
      lines.flush();  // idle: what arrived reaches the file
      continue;
    }
    for (int i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      stamp.append(lines);
      sender.append(lines, from[k]);
      appendEscaped(lines, &data[k * kDatagramMax], headers[k].msg_len);
    }
    if (lines.full()) lines.flush();
  }
  lines.flush();
  close(out);
  close(fd);
  return 0;
}
