#include "sockets/sockets.h"

#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace wsengine::net {

#if defined(_WIN32)

bool startNetwork(std::string& why) {
  WSADATA data;
  const int result = WSAStartup(MAKEWORD(2, 2), &data);
  if (result != 0) {
    why = "WSAStartup failed: " + errorText(result);
    return false;
  }
  return true;
}

void stopNetwork() { WSACleanup(); }

void closeSocket(SocketHandle socket) {
  if (socket != kInvalidSocket) ::closesocket(socket);
}

int lastError() { return WSAGetLastError(); }

std::string errorText(int code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result;
  if (length > 0 && text != nullptr) {
    result.assign(text, length);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.')) {
      result.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  if (result.empty()) result = "error";
  return result + " (" + std::to_string(code) + ")";
}

bool wouldBlock(int code) { return code == WSAEWOULDBLOCK; }

bool setNonBlocking(SocketHandle socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

#else

bool startNetwork(std::string& /*why*/) { return true; }

void stopNetwork() {}

void closeSocket(SocketHandle socket) {
  if (socket != kInvalidSocket) ::close(socket);
}

int lastError() { return errno; }

std::string errorText(int code) { return std::generic_category().message(code); }

bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

bool setNonBlocking(SocketHandle socket) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

#endif

}  // namespace wsengine::net
