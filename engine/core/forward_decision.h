// Whether and where the engine forwards, judged from its -fwdhost and -fwdport
// options.
#pragma once

#include <optional>
#include <string>

namespace wsengine {

// The standard syslog port, used when a host is given without a port.
constexpr int kDefaultForwardPort = 514;

struct ForwardDecision {
  bool forward = false;
  std::string host;  // when forwarding: the host as given
  int port = 0;      // when forwarding: 1..65535
  // When not forwarding although a host or a port was given: one sentence
  // saying why, for the report path and the -ml record. Empty otherwise.
  std::string why;
};

// Both a host and a port: forward there. A host without a port: port 514. A
// port without a host (or with an empty one), or a port that is not a decimal
// number from 1 to 65535: no forwarding, and `why` says so. Neither: no
// forwarding and an empty `why`. Never throws except std::bad_alloc.
ForwardDecision decideForwarding(const std::optional<std::string>& host,
                                 const std::optional<std::string>& port);

}  // namespace wsengine
