// The engine's one socket seam, its basics: the socket layer's lifetime,
// opening and closing sockets, error codes and their text, non-blocking
// mode and the options of listening sockets. One implementation file per
// platform lies behind it, chosen by the build. Every function is safe to
// call from any thread.
#pragma once

#include <string>

#include "socket_types.h"

namespace wsengine::net {

// Keeps the platform's socket layer started while it lives (WSAStartup and
// WSACleanup on Windows, nothing on POSIX). Any number may live at once, on
// any thread; the layer stays up until the last ends. Not copyable.
class SocketLibrary {
 public:
  SocketLibrary();
  ~SocketLibrary();
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;

  // False when the layer could not be started; why() then says why.
  bool started() const { return started_; }
  const std::string& why() const { return why_; }

 private:
  std::string why_;
  bool started_ = false;
};

// A new socket of `family` and `type` (SOCK_DGRAM, SOCK_STREAM), not
// inherited by child processes (close-on-exec on POSIX); kInvalidSocket on
// failure, lastError() then says why. `protocol` 0 is the type's default.
SocketHandle openSocket(int family, int type, int protocol = 0);
// Closes `socket`; kInvalidSocket is left alone.
void closeSocket(SocketHandle socket);
// False when the socket cannot be made non-blocking.
bool setNonBlocking(SocketHandle socket);

// The error code of the last failed socket call on this thread.
int lastError();
// A readable text for a socket error code.
std::string errorText(int code);

// True for "try again later" on a non-blocking socket.
bool wouldBlock(int code);
// True for a call that a signal interrupted.
bool interrupted(int code);
// True for errors after which the same receive or accept may simply be
// tried again (would block, interrupted, a peer's reset or abort).
bool isTransient(int code);
// True when bind() or listen() failed because the address is taken.
bool isAddressInUse(int code);
// True when accept() failed for want of descriptors or memory, which passes.
bool outOfDescriptors(int code);
// True when accept() failed for the connection it was taking (a network or
// protocol error of that connection, its abort, a firewall's refusal) or was
// interrupted: accepting goes on with the next connection.
bool retryAccept(int code);
// True for the code of a non-blocking connect() still under way.
bool connectInProgress(int code);
// True for the code of a datagram larger than the socket can send.
bool messageTooLong(int code);

// Makes `socket`, before its bind(), the only one on its address and port:
// a second engine on the same port is refused. A stream socket may still
// bind over connections of an earlier run that wait out their close.
void claimAddress(SocketHandle socket, bool stream);
// Asks for a receive buffer of `bytes`: beyond the system's limit where the
// process is allowed to, else as much of it as the limit grants.
void askReceiveBuffer(SocketHandle socket, int bytes);
// The receive buffer the system granted, in bytes; 0 when unknown.
int receiveBufferSize(SocketHandle socket);

}  // namespace wsengine::net
