#include "report/report_path.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "records/record_escape.h"
#include "records/utc_timestamp.h"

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

namespace {

bool needsEscape(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || byte == '\\';
  });
}

}  // namespace

std::string reportFileLine(Severity severity, std::string_view text,
                           std::chrono::system_clock::time_point when) {
  UtcTimestampFormatter formatter;
  std::string line = formatter.format(when);
  line += ' ';
  line += severityName(severity);
  line += ": ";
  line += text;
  line += '\n';
  return line;
}

ReportPath::ReportPath(Sink sink) : sink_(std::move(sink)) {}

ReportPath::ReportPath(const ReportPath& other) : sink_(other.sink_) {
  const MutexLock guard(other.copyMutex_);
  copy_ = other.copy_;
}

ReportPath& ReportPath::operator=(const ReportPath& other) {
  if (this == &other) return *this;
  Sink copy;
  {
    const MutexLock guard(other.copyMutex_);
    copy = other.copy_;
  }
  sink_ = other.sink_;
  const MutexLock guard(copyMutex_);
  copy_ = std::move(copy);
  return *this;
}

void ReportPath::copyTo(Sink copy) {
  const MutexLock guard(copyMutex_);
  copy_ = std::move(copy);
}

void ReportPath::report(Severity severity, std::string_view text) const noexcept {
  try {
    // Most reports hold nothing to escape and are handed on without a copy.
    std::string escaped;
    if (needsEscape(text)) {
      escaped = escapeRecordText(text);
      text = escaped;
    }
    try {
      if (sink_) {
        sink_(severity, text);
      } else {
        char stamp[kUtcTimestampLength];
        UtcTimestampFormatter().format(std::chrono::system_clock::now(), stamp);
        // One fprintf per report, so lines from different threads do not interleave.
        std::fprintf(stderr, "%.*s wirescribe-engine: %s: %.*s\n",
                     static_cast<int>(kUtcTimestampLength), stamp, severityName(severity),
                     static_cast<int>(text.size()), text.data());
      }
    } catch (...) {
      // A sink that fails loses this report there; the copy may still keep it.
    }
    const MutexLock guard(copyMutex_);
    if (copy_) copy_(severity, text);
  } catch (...) {
    // The report path must never take the engine down with it.
  }
}

}  // namespace wsengine
