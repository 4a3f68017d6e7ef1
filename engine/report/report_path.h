// The engine's report path: where it says what happens to it (bad options,
// errors and their recovery, what it listens on). Reports are plain one-line
// texts; they are not records and never reach the log files. What a report
// quotes may come from the network or the options, so the path gives every
// text the log files' escape (records/record_escape.h): no report holds a raw
// control byte, and a backslash is doubled. A report line written to a file
// or to standard error starts with its UTC time stamp.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "sync/mutex.h"

namespace wsengine {

enum class Severity { Info, Warning, Error };

// The name of a severity as it appears on the default report path: "info",
// "warning", "error".
const char* severityName(Severity severity);

// One report as a line of a report file: "TIMESTAMP SEVERITY: TEXT\n", the time
// stamp in UTC with microseconds ("2026-12-24T09:41:07.123456Z"), TEXT as given.
std::string reportFileLine(Severity severity, std::string_view text,
                           std::chrono::system_clock::time_point when);

// Safe for concurrent use: report() may be called from any engine thread.
class ReportPath {
 public:
  using Sink = std::function<void(Severity, std::string_view)>;

  // Without a sink, each report is one line
  // "TIMESTAMP wirescribe-engine: SEVERITY: TEXT" on standard error, TEXT
  // escaped. A sink gets the escaped text alone.
  explicit ReportPath(Sink sink = {});
  // A copy reports to the same sink and, until either is given another, to
  // the same copy.
  ReportPath(const ReportPath& other);
  ReportPath& operator=(const ReportPath& other);

  // Hands one report to the sink, then to the copy if one is set. Never
  // throws: a sink or copy that throws, or an escape that cannot be made for
  // lack of memory, loses that one report there.
  void report(Severity severity, std::string_view text) const noexcept;

  // Every report from now on also goes to `copy`, escaped (empty: to no copy).
  // Safe while other threads report. `copy` must not report on this path.
  void copyTo(Sink copy);

 private:
  Sink sink_;
  mutable Mutex copyMutex_;
  Sink copy_ WS_GUARDED_BY(copyMutex_);
};

}  // namespace wsengine
