#include "forward/forward_settings.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "forward/text_number.h"

namespace wsengine {

namespace {

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

void reportBad(const ReportPath& report, std::string_view name, std::string_view value,
               std::string_view wanted, const std::string& kept) noexcept {
  try {
    std::string text;
    text.append(name).append("=\"").append(value).append("\" is not ").append(wanted);
    text.append("; keeping ").append(kept);
    report.report(Severity::Warning, text);
  } catch (...) {
    // Only the report is lost.
  }
}

// A count variable: a decimal number in [minimum, maximum].
template <typename Value>
void readCount(const VariableLookup& lookup, const ReportPath& report, const char* name,
               std::uint64_t minimum, std::uint64_t maximum, Value& value) {
  const char* text = lookup(name);
  if (text == nullptr) return;
  const std::optional<std::uint64_t> parsed = parseDecimal(text);
  if (!parsed || *parsed < minimum || *parsed > maximum) {
    reportBad(report, name, text,
              "a number from " + std::to_string(minimum) + " to " + std::to_string(maximum),
              std::to_string(static_cast<std::uint64_t>(value)));
    return;
  }
  value = static_cast<Value>(*parsed);
}

// A duration variable in the unit of `Duration`, from `minimum` up to a day.
template <typename Duration>
void readDuration(const VariableLookup& lookup, const ReportPath& report, const char* name,
                  std::uint64_t minimum, Duration& value) {
  auto count = static_cast<std::uint64_t>(value.count());
  const auto maximum = static_cast<std::uint64_t>(
      std::chrono::duration_cast<Duration>(std::chrono::hours(24)).count());
  readCount(lookup, report, name, minimum, maximum, count);
  value = Duration(static_cast<typename Duration::rep>(count));
}

}  // namespace

const char* transportName(ForwardTransport transport) {
  return transport == ForwardTransport::Tcp ? "tcp" : "udp";
}

ForwardSettings forwardSettingsFrom(const VariableLookup& lookup, const ReportPath& report) {
  ForwardSettings settings;
  try {
    if (const char* transport = lookup("WIRESCRIBE_FORWARD_TRANSPORT")) {
      const std::string name = lowerCase(transport);
      if (name == "udp") {
        settings.transport = ForwardTransport::Udp;
      } else if (name == "tcp") {
        settings.transport = ForwardTransport::Tcp;
      } else {
        reportBad(report, "WIRESCRIBE_FORWARD_TRANSPORT", transport, "\"udp\" or \"tcp\"",
                  transportName(settings.transport));
      }
    }
    constexpr std::uint64_t kMaxSize = std::numeric_limits<std::size_t>::max();
    readCount(lookup, report, "WIRESCRIBE_FORWARD_QUEUE", 1, kMaxSize, settings.queueRecords);
    readCount(lookup, report, "WIRESCRIBE_FORWARD_QUEUE_BYTES", 1, kMaxSize, settings.queueBytes);
    readDuration(lookup, report, "WIRESCRIBE_FORWARD_DRAIN_MS", 0, settings.drainTime);
    readDuration(lookup, report, "WIRESCRIBE_FORWARD_RESOLVE_SECONDS", 1, settings.resolveInterval);
  } catch (...) {
    report.report(Severity::Error, "forwarding settings: out of memory; using the defaults");
    return ForwardSettings{};
  }
  return settings;
}

ForwardSettings forwardSettingsFromEnvironment(const ReportPath& report) {
  // std::getenv is not required to be thread-safe against setenv; the engine
  // reads its configuration at start, never while another thread changes it.
  return forwardSettingsFrom(
      [](const char* name) { return std::getenv(name); },  // NOLINT(concurrency-mt-unsafe)
      report);
}

}  // namespace wsengine
