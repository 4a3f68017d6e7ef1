#include "forward/stream_connect.h"

#include "sockets/socket_wait.h"
#include "sockets/streams.h"

namespace wsengine {

namespace {

// How long one wait for the connect lasts before the drain time is looked at again.
constexpr std::chrono::milliseconds kWaitSlice{100};

}  // namespace

int connectStream(net::SocketHandle& socket, const net::Address& to, const DrainDeadline& drain) {
  socket = net::openSocket(to.family(), SOCK_STREAM);
  if (socket == net::kInvalidSocket || !net::setNonBlocking(socket)) return net::lastError();
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&to.storage), to.length) == 0) return 0;
  const int error = net::lastError();
  if (!net::connectInProgress(error)) return error;
  const auto giveUp = std::chrono::steady_clock::now() + kStreamConnectTimeout;
  net::WaitResult waited = net::WaitResult::Timeout;
  while (waited == net::WaitResult::Timeout && std::chrono::steady_clock::now() < giveUp &&
         !drain.over()) {
    waited = net::waitWritable(socket, kWaitSlice);
  }
  if (waited == net::WaitResult::Ready) return net::pendingError(socket);
  if (waited == net::WaitResult::Failed) return net::lastError();
  return -1;
}

}  // namespace wsengine
