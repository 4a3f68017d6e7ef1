// An engine environment that fails on purpose where a test asks, for the exit
// codes real conditions rarely give, and forwards everything else to the
// standard environment. Safe for concurrent use: a test may inject or clear
// faults while a run's threads call it.
#pragma once

#include <atomic>
#include <string>

#include "env/env.h"

namespace wstest {

enum class Fault : unsigned {
  SocketLayer = 1u << 0,       // starting the socket layer fails (start gives 6)
  UdpThread = 1u << 1,         // no UDP receive thread can be made (2)
  AcceptThread = 1u << 2,      // no accept thread can be made (4)
  ConnectionThread = 1u << 3,  // no TCP connection thread can be made (10)
  ThreadWait = 1u << 4,        // joining a thread fails after it ended (9 after stop)
  UdpWait = 1u << 5,           // a UDP receive wait fails while running (1 after stop)
  AcceptWait = 1u << 6,        // the accept wait fails while running (4 after stop)
  ConnectionWait = 1u << 7,    // a connection thread's wait fails while running (4 after stop)
  CountersThread = 1u << 8,    // no thread for the live counters can be made (the run goes on)
};

// Every injected failure's text says "fault injected".
inline constexpr const char* kFaultInjected = "fault injected";

class FaultEnv : public wsengine::EnvWrapper {
 public:
  FaultEnv() : EnvWrapper(wsengine::Env::standard()) {}

  void inject(Fault fault) { faults_.fetch_or(static_cast<unsigned>(fault)); }
  // The next `times` accepts fail with the socket error `code`, taking no
  // connection (those waiting stay for the accepts after).
  void failAccepts(int code, int times) {
    acceptError_.store(code);
    acceptFailuresLeft_.store(times);
  }
  // The accept failures asked for that have not happened yet.
  int acceptFailuresLeft() const { return acceptFailuresLeft_.load(); }
  void clear() {
    faults_.store(0);
    acceptFailuresLeft_.store(0);
  }

  std::unique_ptr<wsengine::net::SocketLibrary> startSocketLibrary(std::string& why) override;
  std::thread startThread(wsengine::ThreadRole role, std::function<void()> body) override;
  void joinThread(wsengine::ThreadRole role, std::thread& thread) override;
  int waitForSockets(wsengine::ThreadRole role, wsengine::net::PollEntry* entries,
                     std::size_t count, int timeoutMs, std::string& why) override;
  wsengine::net::SocketHandle acceptConnection(wsengine::net::SocketHandle listener,
                                               wsengine::net::Address& peer, int& error) override;

 private:
  bool injected(Fault fault) const { return (faults_.load() & static_cast<unsigned>(fault)) != 0; }

  std::atomic<unsigned> faults_{0};
  std::atomic<int> acceptError_{0};
  std::atomic<int> acceptFailuresLeft_{0};
};

}  // namespace wstest
