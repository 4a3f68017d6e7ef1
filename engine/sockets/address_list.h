// Names and numbers turned into socket addresses (getaddrinfo), owned for as
// long as the list lives and freed however the list is left. Safe for
// concurrent use; REQUIRES: the socket layer is started (SocketLibrary).
#pragma once

#include <string>

#include "sockets/sockets.h"

namespace wsengine::net {

struct AddressQuery {
  int family = AF_UNSPEC;
  int socketType = 0;        // SOCK_DGRAM, SOCK_STREAM
  bool passive = false;      // for bind(): an empty host means every interface
  bool numericHost = false;  // an address literal only, never the resolver
};

class AddressList {
 public:
  // Resolves `host` with the numeric `service` (a port); may block for as
  // long as the system resolver takes. An empty list on failure, why() then
  // says why.
  AddressList(const std::string& host, const std::string& service, const AddressQuery& query);
  ~AddressList();
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;

  bool resolved() const { return head_ != nullptr; }
  // The first entry, in the resolver's order; null when none. Entries chain
  // by ai_next and live as long as the list.
  const addrinfo* first() const { return head_; }
  // Why the resolution failed; empty when it did not.
  const std::string& why() const { return why_; }

 private:
  addrinfo* head_ = nullptr;
  std::string why_;
};

// The text of a getaddrinfo() error code (read at once after the failed call:
// a system error's text comes from the thread's last error).
std::string resolveErrorText(int code);

}  // namespace wsengine::net
