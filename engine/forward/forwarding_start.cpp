#include "forward/forwarding_start.h"

namespace wsengine {

ForwardingStart startForwarding(const std::optional<std::string>& host,
                                const std::optional<std::string>& port,
                                const ForwardSettings& settings, const ReportPath& report) {
  ForwardingStart result;
  const ForwardDecision decision = decideForwarding(host, port);
  if (!decision.forward) {
    result.why = decision.why;
    if (!result.why.empty()) report.report(Severity::Warning, result.why);
    return result;
  }
  auto forwarder = std::make_unique<Forwarder>(decision.host, decision.port, settings, report);
  result.code = forwarder->start();
  if (result.code == 0) result.forwarder = std::move(forwarder);
  return result;
}

}  // namespace wsengine
