// The forwarder's own configuration: transport, queue bounds, drain time and
// name resolution. It comes from the WIRESCRIBE_FORWARD_* variables (or the
// host program), not from the engine's option vector.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "config/settings_reader.h"

namespace wsengine {

enum class ForwardTransport { Udp, Tcp, Relp, Tls };

// The forwarding size limit: the message size collectors take by default
// (rsyslog's and syslog-ng's 8 KiB).
inline constexpr std::size_t kDefaultForwardMaxMessage = 8192;

// How long a TCP collector may stay silent (sent data unacknowledged, or no
// answer to keepalive probes on an idle connection) before the connection is
// given up and made again: 20 s, well above a loaded network's retransmission
// delays and well below the kernel's own limit of about 15 minutes.
inline constexpr std::chrono::milliseconds kDefaultForwardDeadLink{20000};

// Messages that lack a host name get the sender's address in its place
// (forward/sender_mark.h); off, every message is forwarded byte for byte.
inline constexpr bool kDefaultForwardMarkSender = false;

// TLS to the collector (RFC 5425): its certificate chain is verified against
// caFile and must name `name` (the forward host when empty); a client
// certificate is presented when certFile and keyFile are given.
struct ForwardTlsSettings {
  std::string caFile;    // WIRESCRIBE_FORWARD_TLS_CA (required for tls)
  std::string name;      // WIRESCRIBE_FORWARD_TLS_NAME
  std::string certFile;  // WIRESCRIBE_FORWARD_TLS_CERT
  std::string keyFile;   // WIRESCRIBE_FORWARD_TLS_KEY

  bool operator==(const ForwardTlsSettings& other) const {
    return caFile == other.caFile && name == other.name && certFile == other.certFile &&
           keyFile == other.keyFile;
  }
};
// How often, at most, the file queue's cursor is made durable while records
// are sent (and always at stop): after a crash, at most what was sent in this
// time is sent again.
inline constexpr std::chrono::milliseconds kDefaultCursorInterval{1000};

struct ForwardSettings {
  ForwardTransport transport =
      ForwardTransport::Udp;  // WIRESCRIBE_FORWARD_TRANSPORT=udp|tcp|relp|tls
  // A longer message is forwarded cut to this many bytes, at a character
  // boundary, never split into several records.
  std::size_t maxMessage = kDefaultForwardMaxMessage;  // WIRESCRIBE_FORWARD_MAX_MESSAGE
  std::size_t queueRecords = 1000000;                  // WIRESCRIBE_FORWARD_QUEUE
  std::size_t queueBytes = 64u << 20;                  // WIRESCRIBE_FORWARD_QUEUE_BYTES
  std::chrono::milliseconds drainTime{2000};           // WIRESCRIBE_FORWARD_DRAIN_MS
  std::chrono::seconds resolveInterval{60};            // WIRESCRIBE_FORWARD_RESOLVE_SECONDS
  // RELP: a collector that answers nothing for this long while records wait
  // for its acknowledgement is taken for a dead link and reconnected.
  std::chrono::milliseconds relpAckTimeout{10000};               // WIRESCRIBE_FORWARD_RELP_ACK_MS
  std::chrono::milliseconds deadLink = kDefaultForwardDeadLink;  // WIRESCRIBE_FORWARD_DEAD_LINK_MS
  bool markSender = kDefaultForwardMarkSender;                   // WIRESCRIBE_FORWARD_MARK_SENDER
  ForwardTlsSettings tls;                                        // WIRESCRIBE_FORWARD_TLS_*
  std::chrono::milliseconds cursorInterval =
      kDefaultCursorInterval;  // WIRESCRIBE_FORWARD_CURSOR_MS
  // The log directory (-dir) whose files are the queue (file_queue.h); empty:
  // the records wait in memory (forward_queue.h). Set by the run, not a variable.
  std::string queueDirectory;
};

// The defaults with every WIRESCRIBE_FORWARD_* variable that `reader` finds
// applied; a value that is not valid keeps its default and is reported by
// `reader`, one line each. Out of memory, all the defaults, with one report.
ForwardSettings readForwardSettings(const SettingsReader& reader) noexcept;

// "udp", "tcp", "relp" or "tls".
const char* transportName(ForwardTransport transport);

// True when `settings` can forward: always for udp and tcp; for tls when
// this build has TLS, a CA file is given and the files named load. False
// with `why` saying what is missing or wrong. Never throws but std::bad_alloc.
bool forwardTlsUsable(const ForwardSettings& settings, std::string& why);

}  // namespace wsengine
