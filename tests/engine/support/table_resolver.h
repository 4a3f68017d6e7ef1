// A NameResolver of the test's own: a table of made-up names and the address
// literals each one stands for, which the test may change while a forwarder
// runs, so that no name ever reaches the system's resolver. Address literals
// stand for themselves, as they do for the system's resolver. A name may be
// held: its lookups then stay under way, like those of a name server that
// does not answer, until the test releases it (or for ever). Safe for
// concurrent use.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
  // From now on lookups of `name` do not end until release(name).
  void hold(const std::string& name);
  // The lookups of `name` under way end, each with what the table says now,
  // and later ones end at once again.
  void release(const std::string& name);
  // How many lookups were started.
  std::size_t calls() const;
  // How many lookups of a held name are under way and not yet dropped.
  std::size_t waiting() const;

  // A name in the table, with its addresses; an address literal, as itself;
  // anything else fails with "not in the test's table". A held name's lookup
  // stays under way until it is released.
  std::unique_ptr<wsengine::NameLookup> lookUp(const std::string& host, int port,
                                               wsengine::ForwardTransport transport) const override;

  // What a lookup of `host` ends with, from the table as it is now.
  wsengine::Resolution resolve(const std::string& host, int port,
                               wsengine::ForwardTransport transport) const;

  // What a held lookup shares with its resolver.
  struct Pending;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::string>> names_;
  std::set<std::string> held_;
  mutable std::vector<std::weak_ptr<Pending>> pending_;
  mutable std::size_t calls_ = 0;
};

}  // namespace wstest
