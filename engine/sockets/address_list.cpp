#include "sockets/address_list.h"

namespace wsengine::net {

AddressList::AddressList(const std::string& host, const std::string& service,
                         const AddressQuery& query) {
  addrinfo hints{};
  hints.ai_family = query.family;
  hints.ai_socktype = query.socketType;
  hints.ai_flags =
      AI_NUMERICSERV | (query.passive ? AI_PASSIVE : 0) | (query.numericHost ? AI_NUMERICHOST : 0);
  addrinfo* found = nullptr;
  const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (code != 0) {
    why_ = resolveErrorText(code);
    return;
  }
  head_ = found;
}

AddressList::~AddressList() {
  if (head_ != nullptr) freeaddrinfo(head_);
}

}  // namespace wsengine::net
