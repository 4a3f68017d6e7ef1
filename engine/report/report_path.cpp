#include "report/report_path.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "records/record_escape.h"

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

ReportPath::ReportPath(Sink sink) : sink_(std::move(sink)) {}

void ReportPath::report(Severity severity, std::string_view text) const noexcept {
  try {
    // Most reports hold nothing to escape and are handed on without a copy.
    std::string escaped;
    if (needsEscape(text)) {
      escaped = escapeRecordText(text);
      text = escaped;
    }
    if (sink_) {
      sink_(severity, text);
      return;
    }
    // One fprintf per report, so lines from different threads do not interleave.
    std::fprintf(stderr, "wirescribe-engine: %s: %.*s\n", severityName(severity),
                 static_cast<int>(text.size()), text.data());
  } catch (...) {
    // The report path must never take the engine down with it.
  }
}

}  // namespace wsengine
