// The forwarder's own configuration: transport, queue bounds, drain time and
// name resolution. It comes from the environment (or the host program), not
// from the engine's option vector.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "report/report_path.h"

namespace wsengine {

enum class ForwardTransport { Udp, Tcp };

struct ForwardSettings {
  ForwardTransport transport = ForwardTransport::Udp;  // WIRESCRIBE_FORWARD_TRANSPORT=udp|tcp
  std::size_t queueRecords = 1000000;                  // WIRESCRIBE_FORWARD_QUEUE
  std::size_t queueBytes = 64u << 20;                  // WIRESCRIBE_FORWARD_QUEUE_BYTES
  std::chrono::milliseconds drainTime{2000};           // WIRESCRIBE_FORWARD_DRAIN_MS
  std::chrono::seconds resolveInterval{60};            // WIRESCRIBE_FORWARD_RESOLVE_SECONDS
};

// Reads a variable by name; returns nullptr when it is not set.
using VariableLookup = std::function<const char*(const char* name)>;

// Settings from the WIRESCRIBE_FORWARD_* variables that `lookup` gives. A bad
// value is reported (one report each) and its default kept. Never throws.
ForwardSettings forwardSettingsFrom(const VariableLookup& lookup, const ReportPath& report);

// forwardSettingsFrom over the process environment.
ForwardSettings forwardSettingsFromEnvironment(const ReportPath& report);

// "udp" or "tcp".
const char* transportName(ForwardTransport transport);

}  // namespace wsengine
