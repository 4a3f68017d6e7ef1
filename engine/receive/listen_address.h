// Where the engine receives: a list of `udp://HOST:PORT`, `tcp://HOST:PORT`
// and `tls://HOST:PORT` (TCP with TLS, RFC 5425) entries separated by commas. HOST is an IPv4
// address, a bracketed IPv6 address (`[::1]`) or a name; PORT is 0..65535, 0 asking for an
// ephemeral port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wsengine {

enum class Transport { Udp, Tcp, Tls };

// True for the transports a TCP listener serves: tcp and tls.
inline bool isStream(Transport transport) { return transport != Transport::Udp; }

struct ListenAddress {
  Transport transport = Transport::Udp;
  std::string host;  // without brackets
  std::uint16_t port = 0;

  // The entry as written back: "udp://127.0.0.1:5514", "tcp://[::1]:0".
  std::string text() const;
  bool operator==(const ListenAddress& other) const {
    return transport == other.transport && host == other.host && port == other.port;
  }
};

enum class ListenProblem {
  None,
  // Nothing to listen on: the text is empty or holds only separators.
  NoAddress,
  // A `udp://` entry, or one with no known scheme, is malformed.
  BadReceiveAddress,
  // A `tcp://` or `tls://` entry is malformed.
  BadAcceptAddress,
};

struct ListenParse {
  std::vector<ListenAddress> addresses;  // empty unless problem is None
  ListenProblem problem = ListenProblem::None;
  std::string why;  // names the bad entry
};

// Never throws for any text; white space around entries is ignored. An entry
// given twice is kept twice (its second bind then fails as "in use").
ListenParse parseListenAddresses(std::string_view text);

}  // namespace wsengine
