// The socket basics every part of the engine shares, the same on POSIX and
// Winsock: the handle type, starting the socket layer, closing, errors and
// non-blocking mode. Every function is safe to call from any thread.
#pragma once

#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace wsengine::net {

#if defined(_WIN32)
using SocketHandle = SOCKET;
inline constexpr SocketHandle kInvalidSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;
#endif

// Starts the platform's socket layer (WSAStartup on Windows, nothing on
// POSIX). False when it cannot be started; `why` then says why.
bool startNetwork(std::string& why);
// Undoes one successful startNetwork().
void stopNetwork();

// Closes `socket`; kInvalidSocket is left alone.
void closeSocket(SocketHandle socket);
// The error code of the last failed socket call on this thread.
int lastError();
// A readable text for a socket error code.
std::string errorText(int code);
// True for the codes of "try again later" on a non-blocking socket.
bool wouldBlock(int code);

bool setNonBlocking(SocketHandle socket);

}  // namespace wsengine::net
