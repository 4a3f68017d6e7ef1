// bench_fixture_engine: a minimal library with the four WirescribeCore_*
// functions, for checking bench-engine and the runner's restart and
// forwarding measurements when the real engine is not built. It is never
// measured as the engine. Start binds the first UDP address of
// WIRESCRIBE_LISTEN and one thread writes "RECEIVE-TIME SENDER MESSAGE" lines
// to a new file fixture-N.log in -dir D, and sends each message on to
// -fwdhost/-fwdport over UDP when both are given. Stop joins the thread and
// closes the socket; nothing is kept across a stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "endpoint.h"
#include "platform/wirescribe_core.h"

namespace {

struct Fixture {
  std::mutex mutex;  // serialises the four functions
  std::vector<std::string> options;
  std::thread thread;
  std::atomic<bool> stop{false};
  int fd = -1;
  int runs = 0;
};

Fixture& fixture() {
  static Fixture* const instance = new Fixture();
  return *instance;
}

std::string option(const std::vector<std::string>& options, const std::string& name) {
  for (std::size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] == name) return options[i + 1];
  }
  return {};
}

void receive(int fd, std::FILE* out, int forward, sockaddr_in to, const std::atomic<bool>& stop) {
  std::vector<char> data(65536);
  while (!stop.load()) {
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n =
        recvfrom(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n <= 0) continue;  // the receive timeout lets the loop see a stop
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char stamp[32];
    (void)std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    (void)std::fprintf(out, "%s.%06ldZ %s:%u %.*s\n", stamp, now.tv_nsec / 1000, ip,
                       ntohs(from.sin_port), static_cast<int>(n), data.data());
    if (forward >= 0) {
      (void)sendto(forward, data.data(), static_cast<std::size_t>(n), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
  }
}

}  // namespace

extern "C" {

void WirescribeCore_SetParameters(const char* const* argv, int argc) {
  Fixture& f = fixture();
  const std::lock_guard<std::mutex> guard(f.mutex);
  f.options.assign(argv, argv + argc);
}

int WirescribeCore_Start(void) {
  Fixture& f = fixture();
  const std::lock_guard<std::mutex> guard(f.mutex);
  if (f.fd >= 0) return 7;
  const char* listen = std::getenv("WIRESCRIBE_LISTEN");  // NOLINT(concurrency-mt-unsafe)
  std::string text = listen != nullptr ? listen : "";
  if (text.rfind("udp://", 0) != 0) return 5;
  text =
      text.substr(6, text.find(',') == std::string::npos ? std::string::npos : text.find(',') - 6);
  sockaddr_in address{};
  if (!wsbench::parseEndpoint(text, address)) return 8;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 1;
  const int size = 64 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  timeval timeout{0, 50000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return 11;
  }
  const std::string dir = option(f.options, "-dir");
  std::FILE* out =
      std::fopen((dir + "/fixture-" + std::to_string(++f.runs) + ".log").c_str(), "ae");
  if (out == nullptr) {
    close(fd);
    return 1;
  }
  int forward = -1;
  sockaddr_in to{};
  const std::string host = option(f.options, "-fwdhost");
  const std::string port = option(f.options, "-fwdport");
  if (!host.empty() && !port.empty() && wsbench::parseEndpoint(host + ":" + port, to)) {
    forward = socket(AF_INET, SOCK_DGRAM, 0);
  }
  f.fd = fd;
  f.stop = false;
  f.thread = std::thread([fd, out, forward, to, &f] {
    receive(fd, out, forward, to, f.stop);
    (void)std::fclose(out);
    if (forward >= 0) close(forward);
  });
  return 0;
}

void WirescribeCore_Stop(void) {
  Fixture& f = fixture();
  const std::lock_guard<std::mutex> guard(f.mutex);
  if (f.fd < 0) return;
  f.stop = true;
  f.thread.join();
  close(f.fd);
  f.fd = -1;
}

int WirescribeCore_GetExitCode(void) { return 0; }

}  // extern "C"
