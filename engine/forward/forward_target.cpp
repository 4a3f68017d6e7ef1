#include "forward/forward_target.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace wsengine {

ForwardTarget::ForwardTarget(std::string host, int port, ForwardTransport transport,
                             std::chrono::seconds resolveInterval, const NameResolver& resolver,
                             const ReportPath& report)
    : host_(std::move(host)),
      port_(port),
      transport_(transport),
      resolveInterval_(resolveInterval),
      resolver_(resolver),
      report_(report) {}

ForwardTarget::Clock::time_point ForwardTarget::resolveAt() const {
  if (lookup_) return Clock::now() + kPollInterval;
  return resolved_ ? nextResolve_ : Clock::time_point::min();
}

ForwardTarget::Refresh ForwardTarget::refresh() {
  if (!lookup_) {
    if (resolved_ && !resolveNow_ && Clock::now() < nextResolve_) return Refresh::Ready;
    lookup_ = resolver_.lookUp(host_, port_, transport_);
    resolveNow_ = false;
  }
  std::optional<Resolution> answer = lookup_->poll();
  if (!answer) return resolved_ ? Refresh::Ready : Refresh::Waiting;
  lookup_.reset();
  Resolution resolution = std::move(*answer);
  nextResolve_ = Clock::now() + resolveInterval_;
  if (resolution.error.empty() && resolution.addresses.empty()) {
    resolution.error = "no IPv4 or IPv6 address";
  }
  if (!resolution.error.empty()) {
    if (unresolved_.begin()) {
      report_.report(Severity::Warning,
                     "forwarding: cannot resolve \"" + host_ + "\": " + resolution.error +
                         (resolved_ ? "; keeping its last address" : "; retrying"));
    }
    return resolved_ ? Refresh::Ready : Refresh::Unresolved;
  }
  if (unresolved_.end()) {
    report_.report(Severity::Info, "forwarding: \"" + host_ + "\" resolves again, to " +
                                       resolution.addresses.front().text());
  }
  const bool stillThere =
      resolved_ && std::find(resolution.addresses.begin(), resolution.addresses.end(),
                             addresses_[index_]) != resolution.addresses.end();
  Refresh refresh = Refresh::Ready;
  if (stillThere) {
    const net::Address current = addresses_[index_];
    addresses_ = std::move(resolution.addresses);
    index_ = static_cast<std::size_t>(std::find(addresses_.begin(), addresses_.end(), current) -
                                      addresses_.begin());
  } else {
    if (resolved_) {
      report_.report(Severity::Info, "forwarding: \"" + host_ + "\" now resolves to " +
                                         resolution.addresses.front().text() + " instead of " +
                                         addresses_[index_].text() + "; following it");
      refresh = Refresh::Moved;
    }
    addresses_ = std::move(resolution.addresses);
    index_ = 0;
  }
  resolved_ = true;
  return refresh;
}

}  // namespace wsengine
