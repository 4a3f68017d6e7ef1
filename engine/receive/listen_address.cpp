#include "receive/listen_address.h"

#include <optional>

#include "text/decimal.h"

namespace wsengine {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A port is written with at most five digits.
constexpr std::size_t kMaxPortLength = 5;

bool parsePort(std::string_view text, std::uint16_t& port) {
  const std::optional<std::uint64_t> value = parseDecimal(text, 0, 65535, kMaxPortLength);
  if (!value) return false;
  port = static_cast<std::uint16_t>(*value);
  return true;
}

bool validHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// HOST:PORT after the scheme; false with `why` set when malformed.
bool parseHostPort(std::string_view rest, ListenAddress& address, std::string& why) {
  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      why = "expected [IPv6]:PORT";
      return false;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
    for (const char c : host) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') {
        why = "bad IPv6 address";
        return false;
      }
    }
  } else {
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
      why = "expected HOST:PORT";
      return false;
    }
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    for (const char c : host) {
      if (!validHostCharacter(c)) {
        why = "bad host name";
        return false;
      }
    }
  }
  if (host.empty()) {
    why = "the host is missing";
    return false;
  }
  if (!parsePort(port, address.port)) {
    why = "the port must be a number from 0 to 65535";
    return false;
  }
  address.host = std::string(host);
  return true;
}

}  // namespace

std::string ListenAddress::text() const {
  std::string result = transport == Transport::Udp   ? "udp://"
                       : transport == Transport::Tcp ? "tcp://"
                                                     : "tls://";
  if (host.find(':') != std::string::npos) {
    result += "[" + host + "]";
  } else {
    result += host;
  }
  return result + ":" + std::to_string(port);
}

ListenParse parseListenAddresses(std::string_view text) {
  ListenParse parse;
  std::vector<ListenAddress> addresses;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = trim(text.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    ListenAddress address;
    std::string why;
    if (entry.substr(0, 6) == "udp://") {
      address.transport = Transport::Udp;
    } else if (entry.substr(0, 6) == "tcp://") {
      address.transport = Transport::Tcp;
    } else if (entry.substr(0, 6) == "tls://") {
      address.transport = Transport::Tls;
    } else {
      parse.problem = ListenProblem::BadReceiveAddress;
      parse.why = "listen address '" + std::string(entry) +
                  "': expected udp://HOST:PORT, tcp://HOST:PORT or tls://HOST:PORT";
      return parse;
    }
    if (!parseHostPort(entry.substr(6), address, why)) {
      parse.problem = isStream(address.transport) ? ListenProblem::BadAcceptAddress
                                                  : ListenProblem::BadReceiveAddress;
      parse.why = "listen address '" + std::string(entry) + "': " + why;
      return parse;
    }
    addresses.push_back(std::move(address));
  }
  if (addresses.empty()) {
    parse.problem = ListenProblem::NoAddress;
    parse.why = "no listen address configured";
    return parse;
  }
  parse.addresses = std::move(addresses);
  return parse;
}

}  // namespace wsengine
