// Stream (TCP) sockets: accepting, reading, writing and watching a peer,
// the same contract on every platform. Plain functions, safe to call from
// any thread.
#pragma once

#include <cstddef>

#include "sockets/socket_address.h"

namespace wsengine::net {

// Takes one connection off a listening socket, not inherited by child
// processes; `peer` gets its address. kInvalidSocket when none was taken,
// lastError() then says why.
SocketHandle acceptConnection(SocketHandle listener, Address& peer);

// Reads what is there: the number of bytes read, 0 when the peer closed,
// -1 with lastError() saying why.
long receiveSome(SocketHandle socket, char* buffer, std::size_t size);
// Sends what it can without blocking and without raising SIGPIPE: the
// number of bytes sent, or -1 with lastError() saying why.
long sendSome(SocketHandle socket, const char* data, std::size_t size);

// The pending error of a socket (SO_ERROR): 0 when a connect() succeeded.
int pendingError(SocketHandle socket);
// True when a connected stream socket has been closed or reset by its peer;
// any bytes the peer sent are read and discarded.
bool peerClosed(SocketHandle socket);

}  // namespace wsengine::net
