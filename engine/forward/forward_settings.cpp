#include "forward/forward_settings.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "tls/tls_session.h"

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
  switch (transport) {
    case ForwardTransport::Tcp:
      return "tcp";
    case ForwardTransport::Relp:
      return "relp";
    case ForwardTransport::Tls:
      return "tls";
    case ForwardTransport::Udp:
      break;
  }
  return "udp";
}

bool forwardTlsUsable(const ForwardSettings& settings, std::string& why) {
  if (settings.transport != ForwardTransport::Tls) return true;
  if (settings.tls.caFile.empty()) {
    why =
        "WIRESCRIBE_FORWARD_TLS_CA is not set: the collector's certificate is verified "
        "against that CA file, never skipped";
    return false;
  }
  std::string failed;
  if (!tls::Context::client({settings.tls.caFile, settings.tls.certFile, settings.tls.keyFile},
                            failed)) {
    why = failed;
    return false;
  }
  return true;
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
      } else if (name == "relp") {
        settings.transport = ForwardTransport::Relp;
      } else if (name == "tls") {
        settings.transport = ForwardTransport::Tls;
      } else {
        reader.refuse("WIRESCRIBE_FORWARD_TRANSPORT", transport,
                      "\"udp\", \"tcp\", \"relp\" or \"tls\"", transportName(settings.transport));
      }
    }
    constexpr std::uint64_t kMaxSize = std::numeric_limits<std::size_t>::max();
    reader.number("WIRESCRIBE_FORWARD_MAX_MESSAGE", 480, std::uint64_t{16} << 20,
                  settings.maxMessage);
    reader.number("WIRESCRIBE_FORWARD_QUEUE", 1, kMaxSize, settings.queueRecords);
    reader.number("WIRESCRIBE_FORWARD_QUEUE_BYTES", 1, kMaxSize, settings.queueBytes);
    readUpToADay(reader, "WIRESCRIBE_FORWARD_DRAIN_MS", 0, settings.drainTime);
    readUpToADay(reader, "WIRESCRIBE_FORWARD_RESOLVE_SECONDS", 1, settings.resolveInterval);
    readUpToADay(reader, "WIRESCRIBE_FORWARD_RELP_ACK_MS", 100, settings.relpAckTimeout);
    // Below 2 s a loaded network's retransmissions would pass for a dead link.
    readUpToADay(reader, "WIRESCRIBE_FORWARD_DEAD_LINK_MS", 2000, settings.deadLink);
    std::uint64_t markSender = settings.markSender ? 1 : 0;
    reader.number("WIRESCRIBE_FORWARD_MARK_SENDER", 0, 1, markSender);
    settings.markSender = markSender == 1;
    const auto readText = [&reader](const char* name, std::string& value) {
      if (const char* text = reader.text(name)) value = text;
    };
    readText("WIRESCRIBE_FORWARD_TLS_CA", settings.tls.caFile);
    readText("WIRESCRIBE_FORWARD_TLS_NAME", settings.tls.name);
    readText("WIRESCRIBE_FORWARD_TLS_CERT", settings.tls.certFile);
    readText("WIRESCRIBE_FORWARD_TLS_KEY", settings.tls.keyFile);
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
