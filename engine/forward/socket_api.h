// The forwarder's names for the engine's socket seam (sockets/), which holds
// every socket operation and its platform files.
#pragma once

#include "sockets/datagrams.h"
#include "sockets/socket_address.h"
#include "sockets/socket_wait.h"
#include "sockets/sockets.h"
#include "sockets/streams.h"

namespace wsengine::fwdnet {

using Address = net::Address;
using Socket = net::SocketHandle;
using SocketLibrary = net::SocketLibrary;
using WaitResult = net::WaitResult;
using net::closeSocket;
using net::connectInProgress;
using net::errorText;
using net::kInvalidSocket;
using net::kMaxDatagramRun;
using net::lastError;
using net::messageTooLong;
using net::openSocket;
using net::peerClosed;
using net::pendingError;
using net::sendDatagram;
using net::sendDatagrams;
using net::sendSome;
using net::setNonBlocking;
using net::waitWritable;
using net::wouldBlock;

}  // namespace wsengine::fwdnet
