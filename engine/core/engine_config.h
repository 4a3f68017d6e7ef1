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
#include "receive/receive_context.h"
#include "records/log_file_writer.h"
#include "records/record.h"
#include "report/report_path.h"

namespace wsengine {

inline constexpr const char* kDefaultListen = "udp://127.0.0.1:5514,tcp://127.0.0.1:5514";

// Faults the engine makes for itself at the named place, so that tests reach
// the exit codes that real conditions rarely give. WIRESCRIBE_FAULT is a comma
// list of: "wsastartup", "udp-thread", "accept-thread", "connection-thread",
// "thread-wait", "udp-receive", "accept-wait".
struct FaultHooks {
  bool networkStart = false;      // starting the socket layer fails (6)
  bool udpThread = false;         // creating a UDP receive thread fails (2)
  bool acceptThread = false;      // creating the accept thread fails (4)
  bool connectionThread = false;  // creating a TCP connection thread fails (10)
  bool threadWait = false;        // waiting for the threads at stop fails (9)
  bool udpReceive = false;        // a UDP socket fails while running (exit code 1)
  bool acceptWait = false;        // the accept thread's wait fails while running (exit code 4)
};

struct EngineConfig {
  std::string listen = kDefaultListen;                  // WIRESCRIBE_LISTEN
  std::uint64_t fileSizeLimit = kDefaultFileSizeLimit;  // WIRESCRIBE_FILE_SIZE
  int receiveBuffer = 64 * 1024 * 1024;                 // WIRESCRIBE_RCVBUF
  std::size_t maxMessage = kDefaultMaxMessage;          // WIRESCRIBE_MAX_MESSAGE (TCP frames)
  std::chrono::milliseconds frameTimeout{kDefaultFrameTimeout};  // WIRESCRIBE_FRAME_TIMEOUT_MS
  std::chrono::milliseconds restartGrace{2000};                  // WIRESCRIBE_RESTART_GRACE_MS
  int connectionThreads = 2;                                     // WIRESCRIBE_TCP_THREADS
  FaultHooks faults;                                             // WIRESCRIBE_FAULT
  std::string reportFile;   // WIRESCRIBE_REPORT_FILE (empty: stderr)
  ForwardSettings forward;  // WIRESCRIBE_FORWARD_*

  // Not from the environment: where reports go (overrides reportFile),
  // and sinks that take every record besides the engine's own.
  ReportPath::Sink reportSink;
  std::vector<RecordSink*> extraSinks;
};

// The defaults with every WIRESCRIBE_* variable that `lookup` finds applied,
// the forwarder's included. A value that is not valid keeps the default and
// adds one line to `problems` (config/settings_reader.h says its wording).
EngineConfig readEngineConfig(const VariableLookup& lookup, std::vector<std::string>& problems);

// readEngineConfig over the process environment.
EngineConfig readEngineConfigFromEnvironment(std::vector<std::string>& problems);

}  // namespace wsengine
