#include "support/table_resolver.h"

#include <optional>
#include <utility>

#include "forward/resolver.h"

namespace wstest {

struct TableResolver::Pending {
  std::mutex mu;
  std::string host;
  int port = 0;
  wsengine::ForwardTransport transport = wsengine::ForwardTransport::Udp;
  std::optional<wsengine::Resolution> answer;
};

namespace {

class HeldLookup : public wsengine::NameLookup {
 public:
  explicit HeldLookup(std::shared_ptr<TableResolver::Pending> pending)
      : pending_(std::move(pending)) {}
  std::optional<wsengine::Resolution> poll() override {
    const std::lock_guard<std::mutex> lock(pending_->mu);
    return pending_->answer;
  }

 private:
  const std::shared_ptr<TableResolver::Pending> pending_;
};

}  // namespace

void TableResolver::set(const std::string& name, std::vector<std::string> addresses) {
  const std::lock_guard<std::mutex> lock(mu_);
  names_[name] = std::move(addresses);
}

void TableResolver::remove(const std::string& name) {
  const std::lock_guard<std::mutex> lock(mu_);
  names_.erase(name);
}

void TableResolver::hold(const std::string& name) {
  const std::lock_guard<std::mutex> lock(mu_);
  held_.insert(name);
}

void TableResolver::release(const std::string& name) {
  std::vector<std::shared_ptr<Pending>> ending;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    held_.erase(name);
    std::vector<std::weak_ptr<Pending>> still;
    for (const std::weak_ptr<Pending>& weak : pending_) {
      std::shared_ptr<Pending> pending = weak.lock();
      if (!pending) continue;
      if (pending->host == name) {
        ending.push_back(std::move(pending));
      } else {
        still.push_back(weak);
      }
    }
    pending_ = std::move(still);
  }
  for (const std::shared_ptr<Pending>& pending : ending) {
    wsengine::Resolution answer = resolve(pending->host, pending->port, pending->transport);
    const std::lock_guard<std::mutex> lock(pending->mu);
    pending->answer = std::move(answer);
  }
}

std::size_t TableResolver::calls() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::size_t TableResolver::waiting() const {
  const std::lock_guard<std::mutex> lock(mu_);
  std::size_t count = 0;
  for (const std::weak_ptr<Pending>& weak : pending_) count += weak.expired() ? 0 : 1;
  return count;
}

std::unique_ptr<wsengine::NameLookup> TableResolver::lookUp(
    const std::string& host, int port, wsengine::ForwardTransport transport) const {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    ++calls_;
    if (held_.count(host) != 0) {
      auto pending = std::make_shared<Pending>();
      pending->host = host;
      pending->port = port;
      pending->transport = transport;
      pending_.push_back(pending);
      return std::make_unique<HeldLookup>(std::move(pending));
    }
  }
  return wsengine::NameLookup::ended(resolve(host, port, transport));
}

wsengine::Resolution TableResolver::resolve(const std::string& host, int port,
                                            wsengine::ForwardTransport transport) const {
  std::vector<std::string> literals;
  {
    const std::lock_guard<std::mutex> lock(mu_);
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
