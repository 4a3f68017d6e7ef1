#include "receive/waker.h"

namespace wsengine {

std::unique_ptr<Waker> Waker::create(std::string& why) {
  const net::SocketHandle handle = net::openSocket(AF_INET, SOCK_DGRAM);
  if (handle == net::kInvalidSocket) {
    why = "cannot create the wake-up socket: " + net::errorText(net::lastError());
    return nullptr;
  }
  std::unique_ptr<Waker> waker(new Waker(handle));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !net::setNonBlocking(handle)) {
    why = "cannot set up the wake-up socket: " + net::errorText(net::lastError());
    return nullptr;
  }
  return waker;
}

Waker::~Waker() { net::closeSocket(handle_); }

void Waker::notify() noexcept {
  const char byte = 1;
  ::send(handle_, &byte, 1, 0);
}

void Waker::drain() noexcept {
  char bytes[64];
  for (int i = 0; i < 1024; ++i) {
    if (::recv(handle_, bytes, sizeof bytes, 0) <= 0) return;
  }
}

}  // namespace wsengine
