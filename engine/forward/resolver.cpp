#include "forward/resolver.h"

#include <cstring>

#include "sockets/address_list.h"

namespace wsengine {

namespace {

std::string withoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// getaddrinfo over one name or address; appends what it finds.
std::string addAddresses(const std::string& node, int port, ForwardTransport transport,
                         bool numericOnly, std::vector<net::Address>& out) {
  net::AddressQuery query;
  query.socketType = transport == ForwardTransport::Tcp ? SOCK_STREAM : SOCK_DGRAM;
  query.numericHost = numericOnly;
  const net::AddressList found(node, std::to_string(port), query);
  if (!found.resolved()) return found.why();
  for (const addrinfo* entry = found.first(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    net::Address address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = static_cast<socklen_t>(entry->ai_addrlen);
    bool seen = false;
    for (const net::Address& earlier : out) seen = seen || earlier == address;
    if (!seen) out.push_back(address);
  }
  return {};
}

class SystemResolver : public NameResolver {
 public:
  Resolution resolve(const std::string& host, int port, ForwardTransport transport) const override {
    return resolveHost(host, port, transport);
  }
};

}  // namespace

const NameResolver& NameResolver::system() {
  static const SystemResolver resolver;
  return resolver;
}

Resolution resolveAddress(const std::string& address, int port, ForwardTransport transport) {
  Resolution resolution;
  resolution.error =
      addAddresses(withoutBrackets(address), port, transport, true, resolution.addresses);
  if (resolution.error.empty() && resolution.addresses.empty()) {
    resolution.error = "no IPv4 or IPv6 address";
  }
  if (!resolution.error.empty()) resolution.addresses.clear();
  return resolution;
}

Resolution resolveHost(const std::string& host, int port, ForwardTransport transport) {
  Resolution resolution;
  const std::string node = withoutBrackets(host);
  if (node.empty()) {
    resolution.error = "the host name is empty";
    return resolution;
  }
  // An address literal stands for itself.
  if (addAddresses(node, port, transport, true, resolution.addresses).empty() &&
      !resolution.addresses.empty()) {
    return resolution;
  }
  resolution.addresses.clear();
  resolution.error = addAddresses(node, port, transport, false, resolution.addresses);
  if (resolution.error.empty() && resolution.addresses.empty()) {
    resolution.error = "no IPv4 or IPv6 address";
  }
  return resolution;
}

}  // namespace wsengine
