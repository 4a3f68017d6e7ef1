#include "support/table_resolver.h"

#include <utility>

#include "forward/resolver.h"

namespace wstest {

void TableResolver::set(const std::string& name, std::vector<std::string> addresses) {
  const std::lock_guard<std::mutex> lock(mu_);
  names_[name] = std::move(addresses);
}

void TableResolver::remove(const std::string& name) {
  const std::lock_guard<std::mutex> lock(mu_);
  names_.erase(name);
}

std::size_t TableResolver::calls() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

wsengine::Resolution TableResolver::resolve(const std::string& host, int port,
                                            wsengine::ForwardTransport transport) const {
  std::vector<std::string> literals;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    ++calls_;
    const auto found = names_.find(host);
    if (found == names_.end()) {
      wsengine::Resolution literal = wsengine::resolveAddress(host, port, transport);
      if (literal.error.empty()) return literal;
      wsengine::Resolution missing;
      missing.error = "not in the test's table";
      return missing;
    }
    literals = found->second;
  }
  wsengine::Resolution resolution;
  for (const std::string& literal : literals) {
    for (const auto& address : wsengine::resolveAddress(literal, port, transport).addresses) {
      resolution.addresses.push_back(address);
    }
  }
  if (resolution.addresses.empty()) resolution.error = "no address in the test's table";
  return resolution;
}

}  // namespace wstest
