// The engine's one step to begin forwarding at start: judge -fwdhost and
// -fwdport, report why not when it does not forward, and otherwise make and
// start a Forwarder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "forward/forwarder.h"

namespace wsengine {

struct ForwardingStart {
  // The started forwarder; null when not forwarding or when it failed to start.
  std::unique_ptr<Forwarder> forwarder;
  // Why it does not forward (already reported as a warning); empty otherwise.
  std::string why;
  // 0, or the engine exit code of a forwarder that could not start.
  int code = 0;
};

// Never throws except std::bad_alloc.
ForwardingStart startForwarding(const std::optional<std::string>& host,
                                const std::optional<std::string>& port,
                                const ForwardSettings& settings, const ReportPath& report);

}  // namespace wsengine
