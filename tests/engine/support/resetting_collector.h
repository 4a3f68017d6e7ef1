// A TCP collector that takes nothing: it accepts each connection, waits until
// bytes have come in on it (at most a second), and resets it (SO_LINGER 0)
// without reading one. Its receive buffer is as small as the system allows,
// so its TCP acknowledges at most that many bytes of each connection. Its
// own thread accepts; the accessors are safe from the test's thread. POSIX.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace wstest {

class ResettingCollector {
 public:
  // Listens on 127.0.0.1 at an ephemeral port. Throws std::runtime_error
  // when it cannot.
  ResettingCollector();
  ResettingCollector(const ResettingCollector&) = delete;
  ResettingCollector& operator=(const ResettingCollector&) = delete;
  ~ResettingCollector();

  int port() const { return port_; }
  // Connections reset so far.
  std::size_t resets() const { return resets_.load(); }
  // The largest receive buffer a reset connection had, in bytes: a bound on
  // what its TCP acknowledged.
  std::size_t largestReceiveBuffer() const { return largestBuffer_.load(); }

 private:
  void run();

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> resets_{0};
  std::atomic<std::size_t> largestBuffer_{0};
  std::thread thread_;
};

}  // namespace wstest
