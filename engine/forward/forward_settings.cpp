#include "forward/forward_settings.h"

#include <cstdint>
#include <limits>
#include <string_view>

namespace wsengine {

namespace {

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A duration in the unit of `Duration`, from `minimum` up to a day.
template <typename Duration>
void readUpToADay(const SettingsReader& reader, const char* name, std::uint64_t minimum,
                  Duration& value) {
  const auto aDay = static_cast<std::uint64_t>(
      std::chrono::duration_cast<Duration>(std::chrono::hours(24)).count());
  reader.duration(name, minimum, aDay, value);
}

}  // namespace

const char* transportName(ForwardTransport transport) {
  return transport == ForwardTransport::Tcp ? "tcp" : "udp";
}

ForwardSettings readForwardSettings(const SettingsReader& reader) noexcept {
  ForwardSettings settings;
  try {
    if (const char* transport = reader.text("WIRESCRIBE_FORWARD_TRANSPORT")) {
      const std::string name = lowerCase(transport);
      if (name == "udp") {
        settings.transport = ForwardTransport::Udp;
      } else if (name == "tcp") {
        settings.transport = ForwardTransport::Tcp;
      } else {
        reader.refuse("WIRESCRIBE_FORWARD_TRANSPORT", transport, "\"udp\" or \"tcp\"",
                      transportName(settings.transport));
      }
    }
    constexpr std::uint64_t kMaxSize = std::numeric_limits<std::size_t>::max();
    reader.number("WIRESCRIBE_FORWARD_MAX_MESSAGE", 480, std::uint64_t{16} << 20,
                  settings.maxMessage);
    reader.number("WIRESCRIBE_FORWARD_QUEUE", 1, kMaxSize, settings.queueRecords);
    reader.number("WIRESCRIBE_FORWARD_QUEUE_BYTES", 1, kMaxSize, settings.queueBytes);
    readUpToADay(reader, "WIRESCRIBE_FORWARD_DRAIN_MS", 0, settings.drainTime);
    readUpToADay(reader, "WIRESCRIBE_FORWARD_RESOLVE_SECONDS", 1, settings.resolveInterval);
    readUpToADay(reader, "WIRESCRIBE_FORWARD_CURSOR_MS", 1, settings.cursorInterval);
  } catch (...) {
    try {
      reader.problem("forwarding settings: out of memory; using the defaults");
    } catch (...) {
      // Only the report is lost.
    }
    return ForwardSettings{};
  }
  return settings;
}

}  // namespace wsengine
