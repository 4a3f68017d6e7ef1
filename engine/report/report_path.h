// The engine's report path: where it says what happens to it (bad options,
// errors and their recovery, what it listens on). Reports are plain one-line
// texts; they are not records and never reach the log files. What a report
// quotes may come from the network or the options, so the path gives every
// text the log files' escape (records/record_escape.h): no report holds a raw
// control byte, and a backslash is doubled.
#pragma once

#include <functional>
#include <string_view>

namespace wsengine {

enum class Severity { Info, Warning, Error };

// The name of a severity as it appears on the default report path: "info",
// "warning", "error".
const char* severityName(Severity severity);

// Safe for concurrent use: report() may be called from any engine thread.
class ReportPath {
 public:
  using Sink = std::function<void(Severity, std::string_view)>;

  // Without a sink, each report is one line "wirescribe-engine: SEVERITY: TEXT"
  // on standard error, TEXT escaped.
  explicit ReportPath(Sink sink = {});

  // Hands one report to the sink. Never throws: a sink that throws, or an
  // escape that cannot be made for lack of memory, loses that one report.
  void report(Severity severity, std::string_view text) const noexcept;

 private:
  Sink sink_;
};

}  // namespace wsengine
