#include "support/fault_env.h"

#include <system_error>

namespace wstest {
namespace {

Fault threadFault(wsengine::ThreadRole role) {
  switch (role) {
    case wsengine::ThreadRole::UdpReceive:
      return Fault::UdpThread;
    case wsengine::ThreadRole::Accept:
      return Fault::AcceptThread;
    case wsengine::ThreadRole::Connection:
      return Fault::ConnectionThread;
    case wsengine::ThreadRole::Counters:
      return Fault::CountersThread;
  }
  return Fault::UdpThread;
}

[[noreturn]] void failAsTheSystemWould() {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                          kFaultInjected);
}

}  // namespace

std::unique_ptr<wsengine::net::SocketLibrary> FaultEnv::startSocketLibrary(std::string& why) {
  if (injected(Fault::SocketLayer)) {
    why = std::string("cannot start the socket layer: ") + kFaultInjected;
    return nullptr;
  }
  return EnvWrapper::startSocketLibrary(why);
}

std::thread FaultEnv::startThread(wsengine::ThreadRole role, std::function<void()> body) {
  if (injected(threadFault(role))) failAsTheSystemWould();
  return EnvWrapper::startThread(role, std::move(body));
}

void FaultEnv::joinThread(wsengine::ThreadRole role, std::thread& thread) {
  // The thread is joined all the same: only the wait's result is a fault.
  EnvWrapper::joinThread(role, thread);
  if (injected(Fault::ThreadWait)) failAsTheSystemWould();
}

int FaultEnv::waitForSockets(wsengine::ThreadRole role, wsengine::net::PollEntry* entries,
                             std::size_t count, int timeoutMs, std::string& why) {
  const bool fail = (role == wsengine::ThreadRole::UdpReceive && injected(Fault::UdpWait)) ||
                    (role == wsengine::ThreadRole::Accept && injected(Fault::AcceptWait)) ||
                    (role == wsengine::ThreadRole::Connection && injected(Fault::ConnectionWait));
  if (fail) {
    why = kFaultInjected;
    return -1;
  }
  return EnvWrapper::waitForSockets(role, entries, count, timeoutMs, why);
}

wsengine::net::SocketHandle FaultEnv::acceptConnection(wsengine::net::SocketHandle listener,
                                                       wsengine::net::Address& peer, int& error) {
  int left = acceptFailuresLeft_.load();
  while (left > 0) {
    if (acceptFailuresLeft_.compare_exchange_weak(left, left - 1)) {
      error = acceptError_.load();
      return wsengine::net::kInvalidSocket;
    }
  }
  return EnvWrapper::acceptConnection(listener, peer, error);
}

}  // namespace wstest
