// bench-floor: the floors the engine is measured against, on THREADS sockets
// of one SO_REUSEPORT group bound to one address (the kernel spreads the
// senders over them by their source address and port).
//
//   --mode kernel  each socket's thread takes datagrams with recvmmsg into
//                  one reused buffer and only counts them: what the kernel
//                  can hand over, nothing written.
//   --mode write   each socket has a receiving thread and a writing thread:
//                  the receiver turns each batch into lines of the engine's
//                  format ("RECEIVE-TIME SENDER MESSAGE", the receive time in
//                  RFC 3339 UTC with microseconds, read once per batch, the
//                  sender text kept per sender, control characters and
//                  backslash escaped as \xHH, a trailing LF, CR LF or NUL
//                  dropped) into a 4 MiB buffer, and hands full buffers to
//                  the writer, which write()s them to OUT.K (K = 0..THREADS-1).
//
//   bench-floor --udp A.B.C.D:PORT --out FILE [--mode kernel|write]
//               [--threads THREADS] [--rcvbuf BYTES]
//
// Prints "bound=PORT rcvbuf=GRANTED threads=THREADS" once listening. In
// kernel mode each thread, whenever its socket falls idle after datagrams,
// rewrites OUT.K with "received=COUNT". SIGTERM or SIGINT writes what is
// buffered, prints "received=TOTAL" and exits 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "endpoint.h"

namespace {

constexpr const char* kProgram = "bench-floor";
constexpr int kBatch = 256;
constexpr std::size_t kDatagramMax = 65536;
constexpr std::size_t kWriteBuffer = 4u << 20;
constexpr std::size_t kBuffersInFlight = 8;

std::atomic<bool> stopRequested{false};

void onSignal(int /*signal*/) { stopRequested.store(true); }

// The receive time as text; the part up to the seconds is made once a second.
class Stamp {
 public:
  void refresh() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != second_) {
      second_ = now.tv_sec;
      std::tm utc{};
      gmtime_r(&now.tv_sec, &utc);
      (void)std::strftime(text_, sizeof text_, "%Y-%m-%dT%H:%M:%S.", &utc);
      head_ = std::strlen(text_);
    }
    long us = now.tv_nsec / 1000;
    for (std::size_t i = 6; i-- > 0;) {
      text_[head_ + i] = static_cast<char>('0' + us % 10);
      us /= 10;
    }
    text_[head_ + 6] = 'Z';
    text_[head_ + 7] = ' ';
    size_ = head_ + 8;
  }
  const char* data() const { return text_; }
  std::size_t size() const { return size_; }

 private:
  time_t second_ = -1;
  char text_[40] = {};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The sender as "A.B.C.D:PORT ", made once per sender and kept in a small
// table indexed by a hash of the address and port.
class SenderTexts {
 public:
  const std::string& text(const sockaddr_in& from) {
    const std::uint64_t key =
        (static_cast<std::uint64_t>(from.sin_addr.s_addr) << 16) | from.sin_port;
    Entry& e = table_[(key * 0x9E3779B97F4A7C15ull) >> 56];
    if (!e.used || e.key != key) {
      char ip[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
      e.text = std::string(ip) + ":" + std::to_string(ntohs(from.sin_port)) + " ";
      e.key = key;
      e.used = true;
    }
    return e.text;
  }

 private:
  struct Entry {
    bool used = false;
    std::uint64_t key = 0;
    std::string text;
  };
  std::array<Entry, 256> table_{};
};

void appendEscaped(std::string& out, const char* data, std::size_t size) {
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
  out.push_back('\n');
}

void writeAll(int fd, const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      wsbench::die(kProgram, "write", true);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Full buffers from one receiving thread to its writing thread, and empty
// ones back, so that neither allocates once running.
class Handover {
 public:
  Handover() {
    for (std::size_t i = 0; i < kBuffersInFlight; ++i) {
      auto b = std::make_unique<std::string>();
      b->reserve(kWriteBuffer + 4 * kDatagramMax);
      empty_.push_back(std::move(b));
    }
  }
  std::unique_ptr<std::string> takeEmpty() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !empty_.empty(); });
    auto b = std::move(empty_.front());
    empty_.pop_front();
    return b;
  }
  void giveFull(std::unique_ptr<std::string> b) {
    const std::lock_guard<std::mutex> lock(mutex_);
    full_.push_back(std::move(b));
    changed_.notify_all();
  }
  void finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  // The writer's loop: until finish() and nothing is left.
  void writeUntilFinished(int fd) {
    for (;;) {
      std::unique_ptr<std::string> b;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !full_.empty() || finished_; });
        if (full_.empty()) return;
        b = std::move(full_.front());
        full_.pop_front();
      }
      writeAll(fd, *b);
      b->clear();
      const std::lock_guard<std::mutex> lock(mutex_);
      empty_.push_back(std::move(b));
      changed_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<std::string>> empty_;
  std::deque<std::unique_ptr<std::string>> full_;
  bool finished_ = false;
};

struct Batch {
  std::vector<char> data;
  std::vector<iovec> iov;
  std::vector<sockaddr_in> from;
  std::vector<mmsghdr> headers;
  explicit Batch(bool keepEach)
      : data(keepEach ? static_cast<std::size_t>(kBatch) * kDatagramMax : kDatagramMax),
        iov(kBatch),
        from(kBatch),
        headers(kBatch) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(kBatch); ++i) {
      iov[i] = {&data[keepEach ? i * kDatagramMax : 0], kDatagramMax};
    }
  }
  int receive(int fd) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(kBatch); ++i) {
      headers[i] = {};
      headers[i].msg_hdr.msg_iov = &iov[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      headers[i].msg_hdr.msg_name = &from[i];
      headers[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    const int n = recvmmsg(fd, headers.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      wsbench::die(kProgram, "recvmmsg", true);
    }
    return n;
  }
};

void writeCount(int fd, std::uint64_t count) {
  const std::string text = "received=" + std::to_string(count) + "\n";
  if (pwrite(fd, text.data(), text.size(), 0) < 0) wsbench::die(kProgram, "pwrite", true);
}

std::uint64_t kernelFloor(int sock, int out) {
  Batch batch(false);
  std::uint64_t count = 0;
  std::uint64_t written = 0;
  while (!stopRequested.load(std::memory_order_relaxed)) {
    const int n = batch.receive(sock);
    if (n > 0) {
      count += static_cast<std::uint64_t>(n);
    } else if (count != written) {
      writeCount(out, count);  // idle: the count so far reaches the file
      written = count;
    }
  }
  writeCount(out, count);
  return count;
}

std::uint64_t writeFloor(int sock, int out) {
  Handover handover;
  std::thread writer([&handover, out] { handover.writeUntilFinished(out); });
  Batch batch(true);
  Stamp stamp;
  SenderTexts senders;
  std::unique_ptr<std::string> lines = handover.takeEmpty();
  std::uint64_t count = 0;
  while (!stopRequested.load(std::memory_order_relaxed)) {
    const int n = batch.receive(sock);
    if (n <= 0) {
      if (!lines->empty()) {  // idle: what arrived goes to the writer
        handover.giveFull(std::move(lines));
        lines = handover.takeEmpty();
      }
      continue;
    }
    count += static_cast<std::uint64_t>(n);
    stamp.refresh();
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
      lines->append(stamp.data(), stamp.size());
      lines->append(senders.text(batch.from[k]));
      appendEscaped(*lines, &batch.data[k * kDatagramMax], batch.headers[k].msg_len);
    }
    if (lines->size() >= kWriteBuffer) {
      handover.giveFull(std::move(lines));
      lines = handover.takeEmpty();
    }
  }
  if (!lines->empty()) handover.giveFull(std::move(lines));
  handover.finish();
  writer.join();
  return count;
}

int boundSocket(const sockaddr_in& address, int rcvbuf, int* granted) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) wsbench::die(kProgram, "socket", true);
  const int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
    wsbench::die(kProgram, "SO_REUSEPORT", true);
  }
  // As the engine does: ask for the size, and force it when privileged.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  }
  socklen_t grantedSize = sizeof *granted;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, granted, &grantedSize);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    wsbench::die(kProgram, "bind", true);
  }
  timeval timeout{0, 100000};  // wakes to hand over, count and see a stop request
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  sockaddr_in address{};
  std::string outPath;
  std::string mode = "write";
  int rcvbuf = 64 << 20;
  int threads = 1;
  bool haveAddress = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--udp") {
      haveAddress = wsbench::parseEndpoint(argv[i + 1], address);
    } else if (arg == "--out") {
      outPath = argv[i + 1];
    } else if (arg == "--rcvbuf") {
      rcvbuf = static_cast<int>(std::strtol(argv[i + 1], nullptr, 10));
    } else if (arg == "--threads") {
      threads = static_cast<int>(std::strtol(argv[i + 1], nullptr, 10));
    } else if (arg == "--mode") {
      mode = argv[i + 1];
    } else {
      wsbench::die(kProgram, "unknown option " + arg, false, 2);
    }
  }
  if (!haveAddress || outPath.empty() || argc % 2 == 0 || threads < 1 || threads > 64 ||
      (mode != "kernel" && mode != "write")) {
    wsbench::die(kProgram,
                 "usage: bench-floor --udp A.B.C.D:PORT --out FILE [--mode kernel|write]"
                 " [--threads 1..64] [--rcvbuf BYTES]",
                 false, 2);
  }

  // Signals go to the main thread only; the workers see the flag.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  std::vector<int> socks;
  std::vector<int> outs;
  int granted = 0;
  for (int k = 0; k < threads; ++k) {
    if (k > 0 && address.sin_port == 0) {
      // An ephemeral port: the group shares the one the first socket got.
      sockaddr_in bound{};
      socklen_t size = sizeof bound;
      getsockname(socks[0], reinterpret_cast<sockaddr*>(&bound), &size);
      address.sin_port = bound.sin_port;
    }
    socks.push_back(boundSocket(address, rcvbuf, &granted));
    const std::string path = outPath + "." + std::to_string(k);
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) wsbench::die(kProgram, "open " + path, true);
    outs.push_back(out);
  }
  sockaddr_in bound{};
  socklen_t boundSize = sizeof bound;
  getsockname(socks[0], reinterpret_cast<sockaddr*>(&bound), &boundSize);

  std::vector<std::uint64_t> counts(static_cast<std::size_t>(threads), 0);
  std::vector<std::thread> workers;
  for (std::size_t k = 0; k < socks.size(); ++k) {
    workers.emplace_back([&, k] {
      counts[k] = mode == "kernel" ? kernelFloor(socks[k], outs[k]) : writeFloor(socks[k], outs[k]);
    });
  }
  std::printf("bound=%u rcvbuf=%d threads=%d\n", ntohs(bound.sin_port), granted, threads);
  (void)std::fflush(stdout);

  int signal = 0;
  sigwait(&blocked, &signal);
  onSignal(signal);
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < workers.size(); ++k) {
    workers[k].join();
    total += counts[k];
    close(outs[k]);
    close(socks[k]);
  }
  std::printf("received=%llu\n", static_cast<unsigned long long>(total));
  return 0;
}
