#include "core/forward_decision.h"

#include <cstdint>
#include <string_view>

#include "text/decimal.h"

namespace wsengine {

namespace {

constexpr std::uint64_t kHighestPort = 65535;

}  // namespace

ForwardDecision decideForwarding(const std::optional<std::string>& host,
                                 const std::optional<std::string>& port) {
  ForwardDecision decision;
  const bool hasHost = host.has_value() && !host->empty();
  if (!hasHost) {
    if (port) {
      decision.why =
          "not forwarding: a forwarding port (\"" + *port + "\") is set but no forwarding host";
    }
    return decision;
  }
  if (!port) {
    decision.forward = true;
    decision.host = *host;
    decision.port = kDefaultForwardPort;
    return decision;
  }
  const std::string_view digits =
      !port->empty() && (*port)[0] == '-' ? std::string_view(*port).substr(1) : *port;
  const bool integer =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!integer) {
    decision.why =
        "not forwarding to " + *host + ": the forwarding port \"" + *port + "\" is not a number";
    return decision;
  }
  // A negative port or one too long for 64 bits is out of range all the same.
  const std::optional<std::uint64_t> number =
      digits.size() == port->size() ? parseDecimal(*port) : std::nullopt;
  if (!number || *number < 1 || *number > kHighestPort) {
    decision.why =
        "not forwarding to " + *host + ": the forwarding port " + *port + " is outside 1..65535";
    return decision;
  }
  decision.forward = true;
  decision.host = *host;
  decision.port = static_cast<int>(*number);
  return decision;
}

}  // namespace wsengine
