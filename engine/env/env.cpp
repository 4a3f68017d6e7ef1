#include "env/env.h"

#include "sockets/socket_wait.h"
#include "thread/thread_name.h"

namespace wsengine {
namespace {

const char* threadName(ThreadRole role) {
  switch (role) {
    case ThreadRole::UdpReceive:
      return "ws-udp";
    case ThreadRole::Accept:
      return "ws-accept";
    case ThreadRole::Connection:
      return "ws-tcp";
    case ThreadRole::Counters:
      return "ws-counters";
  }
  return "ws-engine";
}

class StandardEnv final : public Env {
 public:
  std::unique_ptr<net::SocketLibrary> startSocketLibrary(std::string& why) override {
    auto library = std::make_unique<net::SocketLibrary>();
    if (library->started()) return library;
    why = library->why();
    return nullptr;
  }

  std::thread startThread(ThreadRole role, std::function<void()> body) override {
    return std::thread([role, body = std::move(body)] {
      nameThisThread(threadName(role));
      body();
    });
  }

  void joinThread(ThreadRole /*role*/, std::thread& thread) override { thread.join(); }

  int waitForSockets(ThreadRole /*role*/, net::PollEntry* entries, std::size_t count, int timeoutMs,
                     std::string& why) override {
    const int ready = net::pollSockets(entries, count, timeoutMs);
    if (ready < 0) why = net::errorText(net::lastError());
    return ready;
  }

  net::SocketHandle acceptConnection(net::SocketHandle listener, net::Address& peer,
                                     int& error) override {
    const net::SocketHandle socket = net::acceptConnection(listener, peer);
    if (socket == net::kInvalidSocket) error = net::lastError();
    return socket;
  }
};

}  // namespace

Env& Env::standard() {
  // Never destroyed: threads of a run may outlive static destruction order.
  static Env* const instance = new StandardEnv();
  return *instance;
}

}  // namespace wsengine
