#include "forward/resolver.h"

#include <cstring>
#include <utility>

#include "sockets/address_list.h"
#include "sockets/address_lookup.h"

namespace wsengine {

namespace {

std::string withoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

net::AddressQuery queryFor(ForwardTransport transport, bool numericOnly) {
  net::AddressQuery query;
  query.socketType = transport == ForwardTransport::Udp ? SOCK_DGRAM : SOCK_STREAM;
  query.numericHost = numericOnly;
  return query;
}

// Appends the IPv4 and IPv6 entries of `entry` and those chained to it that
// `out` does not hold yet.
void addEntries(const addrinfo* entry, std::vector<net::Address>& out) {
  for (; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    net::Address address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = static_cast<socklen_t>(entry->ai_addrlen);
    bool seen = false;
    for (const net::Address& earlier : out) seen = seen || earlier == address;
    if (!seen) out.push_back(address);
  }
}

// A failure when `resolution` has neither addresses nor an error.
void requireAnAddress(Resolution& resolution) {
  if (resolution.error.empty() && resolution.addresses.empty()) {
    resolution.error = "no IPv4 or IPv6 address";
  }
  if (!resolution.error.empty()) resolution.addresses.clear();
}

class EndedLookup : public NameLookup {
 public:
  explicit EndedLookup(Resolution resolution) : resolution_(std::move(resolution)) {}
  std::optional<Resolution> poll() override { return resolution_; }

 private:
  const Resolution resolution_;
};

class SystemLookup : public NameLookup {
 public:
  SystemLookup(const std::string& node, int port, ForwardTransport transport)
      : lookup_(node, std::to_string(port), queryFor(transport, false)) {}

  std::optional<Resolution> poll() override {
    if (!lookup_.done()) return std::nullopt;
    Resolution resolution;
    if (lookup_.resolved()) {
      addEntries(lookup_.first(), resolution.addresses);
    } else {
      resolution.error = lookup_.why();
    }
    requireAnAddress(resolution);
    return resolution;
  }

 private:
  net::AddressLookup lookup_;
};

class SystemResolver : public NameResolver {
 public:
  std::unique_ptr<NameLookup> lookUp(const std::string& host, int port,
                                     ForwardTransport transport) const override {
    const std::string node = withoutBrackets(host);
    if (node.empty()) {
      Resolution empty;
      empty.error = "the host name is empty";
      return NameLookup::ended(std::move(empty));
    }
    // An address literal stands for itself.
    Resolution literal = resolveAddress(node, port, transport);
    if (literal.error.empty()) return NameLookup::ended(std::move(literal));
    return std::make_unique<SystemLookup>(node, port, transport);
  }
};

}  // namespace

std::unique_ptr<NameLookup> NameLookup::ended(Resolution resolution) {
  return std::make_unique<EndedLookup>(std::move(resolution));
}

const NameResolver& NameResolver::system() {
  // Never destroyed: a forwarder parked for the next run may still resolve
  // on its own thread while the process exits and runs static destructors.
  static const SystemResolver* const resolver = new SystemResolver();
  return *resolver;
}

Resolution resolveAddress(const std::string& address, int port, ForwardTransport transport) {
  Resolution resolution;
  const net::AddressList found(withoutBrackets(address), std::to_string(port),
                               queryFor(transport, true));
  if (found.resolved()) {
    addEntries(found.first(), resolution.addresses);
  } else {
    resolution.error = found.why();
  }
  requireAnAddress(resolution);
  return resolution;
}

}  // namespace wsengine
