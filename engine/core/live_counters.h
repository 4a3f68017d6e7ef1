// The engine's counters as a running engine shows them: as RFC 5424
// structured data in its periodic own record, and as a small status file in
// its log directory that a monitor reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/engine_counters.h"

namespace wsengine {

// The SD-ID of the counters' SD-ELEMENT. 32473 is the private enterprise
// number set aside for examples and documentation (RFC 5612).
inline constexpr const char* kCountersSdId = "wirescribe@32473";

// The status file in the log directory, and the name it is written under
// before it replaces that file.
inline constexpr const char* kStatusFileName = "wirescribe-status.json";
inline constexpr const char* kStatusTemporaryName = "wirescribe-status.json.tmp";

// Every counter by name, in a fixed order: the receive side (the TCP bounds
// included), the writer's drops by cause, the kernel's UDP drops, then the forwarder's counts
// (prefixed "forward").
std::vector<std::pair<const char*, std::uint64_t>> counterFields(const EngineCounters& counters);

// One SD-ELEMENT: [wirescribe@32473 received="N" udpReceived="N" ...].
std::string countersStructuredData(const EngineCounters& counters);

// The status file's text: one JSON object with "time" (UTC, RFC 3339),
// "running" (false once the run has stopped) and every counter, and a final LF.
std::string countersStatusText(const EngineCounters& counters,
                               std::chrono::system_clock::time_point when, bool running);

// Replaces `directory`'s status file with `text` at once: a reader sees the
// old file or the new one, never a part. The text is written to a file of the
// engine's own making first (whatever stood at that name is removed, never
// followed) and renamed over the status file. False with `why` when it cannot.
bool replaceStatusFile(const std::filesystem::path& directory, const std::string& text,
                       unsigned mode, std::string& why);

}  // namespace wsengine
