// The socket seam on its own, over real loopback sockets: batches of
// datagrams received and sent, the getaddrinfo list, addresses and their text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sockets/address_list.h"
#include "sockets/datagrams.h"
#include "sockets/socket_address.h"
#include "sockets/socket_wait.h"
#include "sockets/sockets.h"
#include "support/test_clients.h"

namespace wstest {
namespace {

namespace net = wsengine::net;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A non-blocking UDP socket bound to 127.0.0.1 on an ephemeral port.
class BoundUdpSocket {
 public:
  BoundUdpSocket() : handle_(net::openSocket(AF_INET, SOCK_DGRAM)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bound_ = handle_ != net::kInvalidSocket &&
             ::bind(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
             net::setNonBlocking(handle_);
    port_ = ntohs(address.sin_port);
  }
  ~BoundUdpSocket() { net::closeSocket(handle_); }
  BoundUdpSocket(const BoundUdpSocket&) = delete;
  BoundUdpSocket& operator=(const BoundUdpSocket&) = delete;

  bool bound() const { return bound_; }
  net::SocketHandle handle() const { return handle_; }
  std::uint16_t port() const { return port_; }

 private:
  net::SocketHandle handle_;
  bool bound_ = false;
  std::uint16_t port_ = 0;
};

class SocketSeam : public ::testing::Test {
 protected:
  SocketSeam() { startTestNetwork(); }
};

TEST_F(SocketSeam, ABatchTakesTheQueuedDatagramsInOrderWithTheirSender) {
  BoundUdpSocket socket;
  ASSERT_TRUE(socket.bound());
  UdpClient client(socket.port());
  const std::vector<std::string> sent = {"first", "", std::string(65507, 'x')};
  for (const std::string& datagram : sent) ASSERT_TRUE(client.send(datagram));

  net::DatagramBatch batch;
  std::vector<std::string> received;
  std::vector<std::string> senders;
  // Bounded: at most 100 waits of 100 ms for what loopback delivers at once.
  for (int round = 0; round < 100 && received.size() < sent.size(); ++round) {
    const int count = batch.receive(socket.handle());
    if (count < 0) {
      ASSERT_TRUE(net::wouldBlock(net::lastError())) << net::errorText(net::lastError());
      net::PollEntry entry{};
      entry.fd = socket.handle();
      entry.events = POLLIN;
      ASSERT_GE(net::pollSockets(&entry, 1, 100), 0);
      continue;
    }
    for (int i = 0; i < count; ++i) {
      const net::Datagram& datagram = batch[static_cast<std::size_t>(i)];
      received.emplace_back(datagram.data, datagram.size);
      senders.push_back(net::addressText(datagram.from));
    }
  }
  EXPECT_EQ(received, sent);
  for (const std::string& sender : senders) EXPECT_THAT(sender, StartsWith("127.0.0.1:"));
}

TEST_F(SocketSeam, AnEmptySocketGivesNoDatagramAndWouldBlock) {
  BoundUdpSocket socket;
  ASSERT_TRUE(socket.bound());
  net::DatagramBatch batch;
  EXPECT_EQ(batch.receive(socket.handle()), -1);
  EXPECT_TRUE(net::wouldBlock(net::lastError()));
}

// 127.0.0.1 at `port`.
net::Address loopback(std::uint16_t port) {
  net::Address address;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in.sin_port = htons(port);
  std::memcpy(&address.storage, &in, sizeof in);
  address.length = sizeof in;
  return address;
}

// What `socket` holds once `wanted` datagrams arrived, or after 100 waits of
// up to 100 ms with nothing to take (a batch may take one datagram a call).
std::vector<std::string> receiveUpTo(const BoundUdpSocket& socket, std::size_t wanted) {
  net::DatagramBatch batch;
  std::vector<std::string> received;
  for (int waits = 0; waits < 100 && received.size() < wanted;) {
    const int count = batch.receive(socket.handle());
    if (count < 0) {
      ++waits;
      net::PollEntry entry{};
      entry.fd = socket.handle();
      entry.events = POLLIN;
      (void)net::pollSockets(&entry, 1, 100);
      continue;
    }
    for (int i = 0; i < count; ++i) {
      const net::Datagram& datagram = batch[static_cast<std::size_t>(i)];
      received.emplace_back(datagram.data, datagram.size);
    }
  }
  return received;
}

// A UDP socket of its own that sends runs to `to`: connected to it, or
// naming it in each datagram.
class RunSender {
 public:
  RunSender(bool connected, const net::Address& to)
      : socket_(net::openSocket(AF_INET, SOCK_DGRAM)), connected_(connected), to_(to) {
    ready_ = socket_ != net::kInvalidSocket && (!connected || net::connectDatagrams(socket_, to));
  }
  ~RunSender() { net::closeSocket(socket_); }
  RunSender(const RunSender&) = delete;
  RunSender& operator=(const RunSender&) = delete;

  bool ready() const { return ready_; }
  std::size_t send(const std::vector<std::string_view>& run) const {
    return connected_ ? net::sendConnectedDatagrams(socket_, run.data(), run.size())
                      : net::sendDatagrams(socket_, run.data(), run.size(), to_);
  }

 private:
  net::SocketHandle socket_;
  bool connected_;
  net::Address to_;
  bool ready_ = false;
};

struct RunCase {
  const char* name;
  bool connected;
};

void PrintTo(const RunCase& runCase, std::ostream* out) { *out << runCase.name; }

class DatagramRunTest : public testing::TestWithParam<RunCase> {
 protected:
  DatagramRunTest() { startTestNetwork(); }
};

// One datagram of a run is longer than UDP carries: the run stops before it,
// says why, and what follows it goes in the next run.
TEST_P(DatagramRunTest, ARunStopsAtTheFirstDatagramRefusedAndSaysWhy) {
  BoundUdpSocket receiver;
  ASSERT_TRUE(receiver.bound());
  const RunSender sender(GetParam().connected, loopback(receiver.port()));
  ASSERT_TRUE(sender.ready()) << net::errorText(net::lastError());
  const std::string tooLong(70000, 'x');
  const std::vector<std::string_view> run = {"one", "two", tooLong, "four"};
  ASSERT_EQ(sender.send(run), 2u);
  EXPECT_TRUE(net::messageTooLong(net::lastError())) << net::errorText(net::lastError());
  EXPECT_EQ(sender.send({run.begin() + 3, run.end()}), 1u);
  EXPECT_THAT(receiveUpTo(receiver, 3), ElementsAre("one", "two", "four"));
}

// Full runs of the most one call takes, each received before the next is
// sent (so that the receive buffer holds a whole run): every datagram arrives
// once, in order.
TEST_P(DatagramRunTest, FullRunsArriveWholeInOrder) {
  BoundUdpSocket receiver;
  ASSERT_TRUE(receiver.bound());
  net::askReceiveBuffer(receiver.handle(), 1 << 20);
  const RunSender sender(GetParam().connected, loopback(receiver.port()));
  ASSERT_TRUE(sender.ready()) << net::errorText(net::lastError());
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < 3 * net::kMaxDatagramRun; ++i) {
    expected.push_back("datagram " + std::to_string(i));
  }
  std::vector<std::string> received;
  for (std::size_t at = 0; at < expected.size(); at += net::kMaxDatagramRun) {
    const auto first = expected.begin() + static_cast<std::ptrdiff_t>(at);
    const std::vector<std::string_view> run(
        first, first + static_cast<std::ptrdiff_t>(net::kMaxDatagramRun));
    ASSERT_EQ(sender.send(run), net::kMaxDatagramRun) << net::errorText(net::lastError());
    const std::vector<std::string> got = receiveUpTo(receiver, run.size());
    received.insert(received.end(), got.begin(), got.end());
  }
  EXPECT_EQ(received, expected);
}

constexpr RunCase kRunCases[] = {{"NamingTheDestination", false}, {"Connected", true}};
INSTANTIATE_TEST_SUITE_P(Sockets, DatagramRunTest, testing::ValuesIn(kRunCases),
                         [](const testing::TestParamInfo<RunCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Nothing takes datagrams at the destination: a socket bound there but
// connected to itself, so that the system answers each with a port
// unreachable. The connected socket learns of that by a refusal of a later
// datagram, which the run sends once more instead of failing.
TEST_F(SocketSeam, ARefusalForAnEarlierDatagramDoesNotFailAConnectedRun) {
  BoundUdpSocket refusing;
  ASSERT_TRUE(refusing.bound());
  ASSERT_TRUE(net::connectDatagrams(refusing.handle(), loopback(refusing.port())));
  const RunSender sender(true, loopback(refusing.port()));
  ASSERT_TRUE(sender.ready()) << net::errorText(net::lastError());
  const std::vector<std::string_view> run = {"one", "two", "three"};
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(sender.send(run), run.size())
        << "round " << round << ": " << net::errorText(net::lastError());
  }
  net::DatagramBatch batch;
  EXPECT_EQ(batch.receive(refusing.handle()), -1);
}

std::vector<std::string> texts(const net::AddressList& list) {
  std::vector<std::string> result;
  for (const addrinfo* entry = list.first(); entry != nullptr; entry = entry->ai_next) {
    result.push_back(net::addressText(entry->ai_addr));
  }
  return result;
}

TEST_F(SocketSeam, AddressLiteralsResolveToThemselvesWithThePort) {
  net::AddressQuery query;
  query.socketType = SOCK_DGRAM;
  query.numericHost = true;
  const net::AddressList v4("127.0.0.1", "514", query);
  EXPECT_TRUE(v4.resolved());
  EXPECT_THAT(texts(v4), ElementsAre("127.0.0.1:514"));
  EXPECT_THAT(v4.why(), IsEmpty());
  const net::AddressList v6("::1", "6514", query);
  EXPECT_THAT(texts(v6), ElementsAre("[::1]:6514"));
}

TEST_F(SocketSeam, ANameWhereOnlyALiteralMayStandIsRefusedWithAReason) {
  net::AddressQuery query;
  query.socketType = SOCK_STREAM;
  query.numericHost = true;
  const net::AddressList list("localhost", "514", query);
  EXPECT_FALSE(list.resolved());
  EXPECT_EQ(list.first(), nullptr);
  EXPECT_THAT(list.why(), Not(IsEmpty()));
}

net::Address addressOf(const char* literal, const char* port) {
  net::AddressQuery query;
  query.socketType = SOCK_DGRAM;
  query.numericHost = true;
  const net::AddressList list(literal, port, query);
  net::Address address;
  if (list.first() == nullptr) return address;
  std::memcpy(&address.storage, list.first()->ai_addr, list.first()->ai_addrlen);
  address.length = static_cast<socklen_t>(list.first()->ai_addrlen);
  return address;
}

TEST_F(SocketSeam, AddressesCompareByFamilyAddressAndPort) {
  EXPECT_EQ(addressOf("127.0.0.1", "514"), addressOf("127.0.0.1", "514"));
  EXPECT_NE(addressOf("127.0.0.1", "514"), addressOf("127.0.0.1", "515"));
  EXPECT_NE(addressOf("127.0.0.1", "514"), addressOf("127.0.0.2", "514"));
  EXPECT_NE(addressOf("127.0.0.1", "514"), addressOf("::1", "514"));
  EXPECT_EQ(addressOf("::1", "514").text(), "[::1]:514");
  EXPECT_EQ(addressOf("10.0.0.255", "0").text(), "10.0.0.255:0");
}

}  // namespace
}  // namespace wstest
