// A NameResolver of the test's own: a table of made-up names and the address
// literals each one stands for, which the test may change while a forwarder
// runs, so that no name ever reaches the system's resolver. Address literals
// stand for themselves, as they do for the system's resolver. Safe for
// concurrent use.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "forward/name_resolver.h"

namespace wstest {

class TableResolver : public wsengine::NameResolver {
 public:
  // From now on `name` resolves to `addresses` (IPv4 or IPv6 literals, in the
  // order to try them).
  void set(const std::string& name, std::vector<std::string> addresses);
  // From now on `name` does not resolve.
  void remove(const std::string& name);
  // How many times resolve() was called.
  std::size_t calls() const;

  // A name in the table, with its addresses; an address literal, as itself;
  // anything else fails with "not in the test's table".
  wsengine::Resolution resolve(const std::string& host, int port,
                               wsengine::ForwardTransport transport) const override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::string>> names_;
  mutable std::size_t calls_ = 0;
};

}  // namespace wstest
