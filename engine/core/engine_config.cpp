#include "core/engine_config.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <thread>

#include "config/settings_reader.h"

namespace wsengine {
namespace {

// The engine's own numbers are taken with at most 19 characters, zeros ahead
// included.
constexpr std::size_t kMaxNumberLength = 19;

}  // namespace

int defaultUdpThreads() {
  const unsigned processors = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(processors / 2, 1u, 4u));
}

EngineConfig readEngineConfig(const VariableLookup& lookup, std::vector<std::string>& problems) {
  EngineConfig config;
  const SettingsReader reader(lookup, problems);
  if (const char* listen = reader.text("WIRESCRIBE_LISTEN")) config.listen = listen;
  reader.number("WIRESCRIBE_FILE_SIZE", 1024, std::numeric_limits<std::uint32_t>::max(),
                config.fileSizeLimit, kMaxNumberLength);
  // Owner read and write, at least: the engine opens its lock file again.
  reader.octal("WIRESCRIBE_FILE_MODE", 0600, 0777, config.fileMode, 4);
  reader.number("WIRESCRIBE_RCVBUF", 4096, std::numeric_limits<int>::max() / 2,
                config.receiveBuffer, kMaxNumberLength);
  reader.number("WIRESCRIBE_MAX_MESSAGE", 480, std::uint64_t{16} << 20, config.maxMessage,
                kMaxNumberLength);
  reader.number("WIRESCRIBE_TCP_THREADS", 1, 64, config.connectionThreads, kMaxNumberLength);
  reader.number("WIRESCRIBE_UDP_THREADS", 1, 64, config.udpThreads, kMaxNumberLength);
  reader.duration("WIRESCRIBE_FRAME_TIMEOUT_MS", 10, 3600000, config.frameTimeout,
                  kMaxNumberLength);
  reader.duration("WIRESCRIBE_FRAME_DEADLINE_MS", 10, 86400000, config.frameDeadline,
                  kMaxNumberLength);
  reader.number(
      "WIRESCRIBE_TCP_HELD_BYTES", 65536,
      std::min<std::uint64_t>(std::uint64_t{1} << 40, std::numeric_limits<std::size_t>::max()),
      config.heldBudget, kMaxNumberLength);
  reader.number("WIRESCRIBE_TCP_MAX_CONNECTIONS", 1, 1000000, config.maxConnections,
                kMaxNumberLength);
  reader.number("WIRESCRIBE_TCP_MAX_PER_SENDER", 1, 1000000, config.maxPerSender, kMaxNumberLength);
  reader.duration("WIRESCRIBE_RESTART_GRACE_MS", 0, 600000, config.restartGrace, kMaxNumberLength);
  reader.duration("WIRESCRIBE_COUNTERS_INTERVAL_MS", 100, 86400000, config.countersInterval,
                  kMaxNumberLength);
  if (const char* file = reader.text("WIRESCRIBE_REPORT_FILE")) config.reportFile = file;
  reader.number("WIRESCRIBE_REPORT_FILE_SIZE", 4096, std::uint64_t{1} << 30, config.reportFileLimit,
                kMaxNumberLength);
  std::uint64_t compress = config.compress ? 1 : 0;
  reader.number("WIRESCRIBE_COMPRESS", 0, 1, compress, kMaxNumberLength);
  config.compress = compress == 1;
  reader.number("WIRESCRIBE_DIR_BUDGET", 0, std::uint64_t{1} << 62, config.directoryBudget,
                kMaxNumberLength);
  // Up to 100 years.
  reader.duration("WIRESCRIBE_MAX_AGE", 0, 3153600000, config.maxAge, kMaxNumberLength);
  if (const char* file = reader.text("WIRESCRIBE_TLS_CERT")) config.tlsCertFile = file;
  if (const char* file = reader.text("WIRESCRIBE_TLS_KEY")) config.tlsKeyFile = file;
  if (const char* file = reader.text("WIRESCRIBE_TLS_CLIENT_CA")) config.tlsClientCaFile = file;
  config.forward = readForwardSettings(reader);
  return config;
}

EngineConfig readEngineConfigFromEnvironment(std::vector<std::string>& problems) {
  return readEngineConfig(processEnvironment(), problems);
}

}  // namespace wsengine
