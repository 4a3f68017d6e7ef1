// The forwarder's own configuration: transport, queue bounds, drain time and
// name resolution. It comes from the WIRESCRIBE_FORWARD_* variables (or the
// host program), not from the engine's option vector.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "config/settings_reader.h"

namespace wsengine {

enum class ForwardTransport { Udp, Tcp };

// The forwarding size limit: the message size collectors take by default
// (rsyslog's and syslog-ng's 8 KiB).
inline constexpr std::size_t kDefaultForwardMaxMessage = 8192;

// How often, at most, the file queue's cursor is made durable while records
// are sent (and always at stop): after a crash, at most what was sent in this
// time is sent again.
inline constexpr std::chrono::milliseconds kDefaultCursorInterval{1000};

struct ForwardSettings {
  ForwardTransport transport = ForwardTransport::Udp;  // WIRESCRIBE_FORWARD_TRANSPORT=udp|tcp
  // A longer message is forwarded cut to this many bytes, at a character
  // boundary, never split into several records.
  std::size_t maxMessage = kDefaultForwardMaxMessage;  // WIRESCRIBE_FORWARD_MAX_MESSAGE
  std::size_t queueRecords = 1000000;                  // WIRESCRIBE_FORWARD_QUEUE
  std::size_t queueBytes = 64u << 20;                  // WIRESCRIBE_FORWARD_QUEUE_BYTES
  std::chrono::milliseconds drainTime{2000};           // WIRESCRIBE_FORWARD_DRAIN_MS
  std::chrono::seconds resolveInterval{60};            // WIRESCRIBE_FORWARD_RESOLVE_SECONDS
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

// "udp" or "tcp".
const char* transportName(ForwardTransport transport);

}  // namespace wsengine
