// A name turned into socket addresses without the caller waiting for the
// name server: the lookup runs on a worker of the platform's own while the
// caller polls done(). A lookup that is dropped unfinished is left to end on
// its own, and no code of this library runs for it meanwhile: on Linux the
// C library's asynchronous lookup (getaddrinfo_a) does the work, and what it
// writes into is kept until it has ended; on Windows a thread that holds
// this library loaded does it. One object is used by one thread at a time;
// different objects are safe to use at once. REQUIRES: the socket layer is
// started (SocketLibrary) when one is made.
#pragma once

#include <memory>
#include <string>

#include "sockets/address_list.h"

namespace wsengine::net {

class AddressLookup {
 public:
  // At most this many dropped lookups may be still under way at once, over
  // the whole process; beyond it a new lookup fails at once, so a name
  // server that never answers costs a bounded amount of memory and threads.
  static constexpr int kMostUnfinished = 8;

  // Starts looking `host` up with the numeric `service` (a port); never
  // waits for it. A lookup that cannot be started is done at once, and why()
  // says why. Throws std::bad_alloc.
  AddressLookup(const std::string& host, const std::string& service, const AddressQuery& query);
  // Cancels the lookup if it is still queued; one already under way is left
  // to end on its own (see above). Never waits for it.
  ~AddressLookup();
  AddressLookup(const AddressLookup&) = delete;
  AddressLookup& operator=(const AddressLookup&) = delete;

  // True once the lookup has ended, with addresses or without. Never waits.
  bool done();

  // REQUIRES for the three below: done() returned true.
  bool resolved() const;
  // The first entry, in the resolver's order; null when none. Entries chain
  // by ai_next and live as long as the lookup.
  const addrinfo* first() const;
  // Why the lookup failed; empty when it did not.
  const std::string& why() const { return why_; }

  // The platform's request, the memory its worker writes into; defined by
  // the platform's file alone.
  struct Request;

 private:
  Request* request_ = nullptr;  // null when none could be started
  bool done_ = false;
  std::string why_;
};

}  // namespace wsengine::net
