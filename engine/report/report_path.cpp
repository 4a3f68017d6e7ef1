#include "report/report_path.h"

#include <cstdio>
#include <utility>

namespace wsengine {

const char* severityName(Severity severity) {
  switch (severity) {
    case Severity::Info:
      return "info";
    case Severity::Warning:
      return "warning";
    case Severity::Error:
      return "error";
  }
  return "error";
}

ReportPath::ReportPath(Sink sink) : sink_(std::move(sink)) {}

void ReportPath::report(Severity severity, std::string_view text) const noexcept {
  if (sink_) {
    try {
      sink_(severity, text);
    } catch (...) {
      // The report path must never take the engine down with it.
    }
    return;
  }
  // One fprintf per report, so lines from different threads do not interleave.
  std::fprintf(stderr, "wirescribe-engine: %s: %.*s\n", severityName(severity),
               static_cast<int>(text.size()), text.data());
}

}  // namespace wsengine
