// The engine's own configuration: what the options vector does not say. Read
// from WIRESCRIBE_* environment variables at each start; the host may change
// it further (Engine::setConfigure).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "config/environment.h"
#include "forward/forward_settings.h"
#include "forward/name_resolver.h"
#include "receive/receive_context.h"
#include "records/log_file_writer.h"
#include "records/record.h"
#include "records/report_file.h"
#include "report/report_path.h"

namespace wsengine {

// Bytes the log files in the directory may take together, unless configured
// otherwise: 1 GiB, a fixed bound rather than a share of the disk (which the
// engine cannot know is its own); compressed, that holds several GiB of records.
inline constexpr std::uint64_t kDefaultDirectoryBudget = std::uint64_t{1} << 30;

inline constexpr const char* kDefaultListen = "udp://127.0.0.1:5514,tcp://127.0.0.1:5514";

// The UDP receive threads per address when WIRESCRIBE_UDP_THREADS is not set:
// half the processors, at least 1 and at most 4. One thread's ceiling is the
// kernel's receive path for its socket; four share a stream of 2M messages a
// second from several senders without loss, and past that the one writer
// thread, not receiving, bounds the rate. The other half of the processors is
// left to the writer, TCP and the senders on the same machine.
int defaultUdpThreads();

struct EngineConfig {
  std::string listen = kDefaultListen;                  // WIRESCRIBE_LISTEN
  std::uint64_t fileSizeLimit = kDefaultFileSizeLimit;  // WIRESCRIBE_FILE_SIZE
  unsigned fileMode = kDefaultFileMode;                 // WIRESCRIBE_FILE_MODE (octal)
  int receiveBuffer = 64 * 1024 * 1024;                 // WIRESCRIBE_RCVBUF
  std::size_t maxMessage = kDefaultMaxMessage;          // WIRESCRIBE_MAX_MESSAGE (TCP frames)
  std::chrono::milliseconds frameTimeout{kDefaultFrameTimeout};    // WIRESCRIBE_FRAME_TIMEOUT_MS
  std::chrono::milliseconds frameDeadline{kDefaultFrameDeadline};  // WIRESCRIBE_FRAME_DEADLINE_MS
  std::size_t heldBudget = kDefaultHeldBudget;                     // WIRESCRIBE_TCP_HELD_BYTES
  std::size_t maxConnections = kDefaultMaxConnections;             // WIRESCRIBE_TCP_MAX_CONNECTIONS
  std::size_t maxPerSender = kDefaultMaxPerSender;                 // WIRESCRIBE_TCP_MAX_PER_SENDER
  std::chrono::milliseconds restartGrace{2000};                    // WIRESCRIBE_RESTART_GRACE_MS
  std::chrono::milliseconds countersInterval{60000};  // WIRESCRIBE_COUNTERS_INTERVAL_MS
  int connectionThreads = 2;                          // WIRESCRIBE_TCP_THREADS
  int udpThreads = defaultUdpThreads();               // WIRESCRIBE_UDP_THREADS (per UDP address)
  std::string reportFile;                             // WIRESCRIBE_REPORT_FILE (empty: stderr)
  std::uint64_t reportFileLimit = kDefaultReportFileLimit;  // WIRESCRIBE_REPORT_FILE_SIZE
  ForwardSettings forward;                                  // WIRESCRIBE_FORWARD_*
  bool compress = true;                                     // WIRESCRIBE_COMPRESS (0 or 1)
  std::uint64_t directoryBudget = kDefaultDirectoryBudget;  // WIRESCRIBE_DIR_BUDGET (0: none)
  std::chrono::seconds maxAge{0};                           // WIRESCRIBE_MAX_AGE (0: none)
  // tls:// listeners: the server's certificate chain and key, and the CAs
  // that client certificates must end in (empty: none asked for).
  std::string tlsCertFile;      // WIRESCRIBE_TLS_CERT
  std::string tlsKeyFile;       // WIRESCRIBE_TLS_KEY
  std::string tlsClientCaFile;  // WIRESCRIBE_TLS_CLIENT_CA

  // Not from the environment: where reports go (overrides reportFile),
  // sinks that take every record besides the engine's own, and what the
  // forwarder looks its host up with (null: the system's resolver; else it
  // must outlive the engine).
  ReportPath::Sink reportSink;
  std::vector<RecordSink*> extraSinks;
  const NameResolver* resolver = nullptr;
};

// The defaults with every WIRESCRIBE_* variable that `lookup` finds applied,
// the forwarder's included. A value that is not valid keeps the default and
// adds one line to `problems` (config/settings_reader.h says its wording).
EngineConfig readEngineConfig(const VariableLookup& lookup, std::vector<std::string>& problems);

// readEngineConfig over the process environment.
EngineConfig readEngineConfigFromEnvironment(std::vector<std::string>& problems);

}  // namespace wsengine
