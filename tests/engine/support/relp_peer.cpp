#include "support/relp_peer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "forward/relp_frame.h"
#include "sockets/socket_address.h"
#include "sockets/socket_wait.h"
#include "sockets/streams.h"

namespace wstest {

namespace net = wsengine::net;
namespace relp = wsengine::relp;

namespace {

constexpr int kSliceMs = 20;

void sendAll(net::SocketHandle socket, const std::string& bytes) {
  std::size_t sent = 0;
  for (int round = 0; round < 1000 && sent < bytes.size(); ++round) {
    const long wrote = net::sendSome(socket, bytes.data() + sent, bytes.size() - sent);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && net::wouldBlock(net::lastError())) {
      (void)net::waitWritable(socket, std::chrono::milliseconds(kSliceMs));
    } else {
      return;
    }
  }
}

std::string answer(std::uint32_t txnr, std::string_view data) {
  std::string frame;
  relp::appendFrame(frame, txnr, "rsp", data);
  return frame;
}

}  // namespace

RelpPeer::RelpPeer(std::vector<RelpSessionScript> script) : script_(std::move(script)) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = 0;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  listener_ = net::openSocket(AF_INET, SOCK_STREAM);
  if (listener_ == net::kInvalidSocket) throw std::runtime_error("no socket");
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener_, 4) != 0) {
    const int error = net::lastError();
    net::closeSocket(listener_);
    throw std::runtime_error("cannot listen: " + net::errorText(error));
  }
  net::Address bound;
  bound.length = sizeof bound.storage;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound.storage), &bound.length);
  port_ = ntohs(reinterpret_cast<const sockaddr_in*>(&bound.storage)->sin_port);
  thread_ = std::thread([this] { run(); });
}

RelpPeer::~RelpPeer() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  net::closeSocket(listener_);
}

std::vector<std::vector<std::string>> RelpPeer::sessions() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return sessions_;
}

std::vector<std::string> RelpPeer::acknowledged() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return acknowledged_;
}

bool RelpPeer::waitForAcknowledged(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  while (acknowledged().size() < count) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void RelpPeer::run() {
  std::size_t index = 0;
  while (!stop_.load()) {
    net::PollEntry entry{};
    entry.fd = listener_;
    entry.events = POLLIN;
    if (net::pollSockets(&entry, 1, kSliceMs) <= 0) continue;
    net::Address peer;
    const net::SocketHandle socket = net::acceptConnection(listener_, peer);
    if (socket == net::kInvalidSocket) continue;
    (void)net::setNonBlocking(socket);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      sessions_.emplace_back();
    }
    const RelpSessionScript script = index < script_.size() ? script_[index] : RelpSessionScript{};
    ++index;
    serve(socket, script);
    net::closeSocket(socket);
  }
}

void RelpPeer::serve(net::SocketHandle socket, const RelpSessionScript& script) {
  using Then = RelpSessionScript::Then;
  std::string in;
  std::vector<char> buffer(65536);
  std::size_t syslogs = 0;
  std::vector<std::uint32_t> heldBack;  // Reverse: answers not yet sent
  while (!stop_.load()) {
    net::PollEntry entry{};
    entry.fd = socket;
    entry.events = POLLIN;
    if (net::pollSockets(&entry, 1, kSliceMs) <= 0) continue;
    const long got = net::receiveSome(socket, buffer.data(), buffer.size());
    if (got == 0) return;
    if (got < 0) {
      if (net::wouldBlock(net::lastError())) continue;
      return;
    }
    in.append(buffer.data(), static_cast<std::size_t>(got));
    std::string out;
    std::size_t at = 0;
    for (;;) {
      relp::Frame frame;
      std::size_t used = 0;
      if (relp::parseFrame(std::string_view(in).substr(at), frame, used) != relp::Parse::Frame) {
        break;
      }
      at += used;
      if (frame.command == "open") {
        out +=
            script.then == Then::RefuseOpen
                ? answer(frame.txnr, "500 not today")
                : answer(frame.txnr, "200 OK\nrelp_version=0\nrelp_software=peer\ncommands=syslog");
        continue;
      }
      if (frame.command == "close") {
        out += answer(frame.txnr, "");
        sendAll(socket, out);
        return;
      }
      const std::string record(frame.data);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        sessions_.back().push_back(record);
      }
      const std::size_t number = syslogs++;
      const bool pastScript = number >= script.answered;
      if (pastScript && script.then != Then::AnswerAll && script.then != Then::RefuseNext &&
          script.then != Then::Reverse) {
        sendAll(socket, out);
        out.clear();
        if (script.then == Then::Close) return;
        if (script.then == Then::Garbage) {
          sendAll(socket, "this is not RELP\n");
          continue;
        }
        if (script.then == Then::ServerClose) {
          sendAll(socket, "0 serverclose 0\n");
          return;
        }
        continue;  // Silent
      }
      if (script.then == Then::RefuseNext && number == script.answered) {
        out += answer(frame.txnr, "500 refused");
        continue;
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        acknowledged_.push_back(record);
      }
      if (script.then == Then::Reverse) {
        heldBack.push_back(frame.txnr);
        if (heldBack.size() == std::max<std::size_t>(script.answered, 1)) {
          for (auto it = heldBack.rbegin(); it != heldBack.rend(); ++it)
            out += answer(*it, "200 OK");
          heldBack.clear();
        }
        continue;
      }
      out += answer(frame.txnr, "200 OK");
    }
    in.erase(0, at);
    sendAll(socket, out);
  }
}

}  // namespace wstest
