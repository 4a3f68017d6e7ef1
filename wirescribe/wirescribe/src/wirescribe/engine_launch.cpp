/*
 * Starts and stops the engine for the controller. startWithSettings turns the setting fields into
 * an argument list, hands it over and then starts the engine; stop ends the run and then asks for
 * its exit code. A non-zero code goes to CheckErrorCode and is not returned, so engineStarted is
 * what tells a caller whether the start succeeded.
 */
#include <string>

#include "platform/wirescribe_core.h"
#include "trace/report.h"
#include "wirescribe/wirescribe.h"

namespace kiv {
namespace {

// At most 10 entries are filled: 1 for -ml, 2 for the port, 2 for the host and 5 for the
// directory. Nothing checks argc against this limit.
constexpr int kArgumentCapacity = 30;

}  // namespace

// The vector's texts are literals, the local port text and the fields' own
// buffers; all of them outlive WirescribeCore_Start, after which the engine
// keeps no pointer into them.
void Wirescribe::startWithSettings() {
  WS_TRACE("kiv::Wirescribe::startWithSettings", "M&L logging is : %s",
           mlLogging ? "ENABLED" : "DISABLED");
  WS_TRACE("kiv::Wirescribe::startWithSettings", "Hostname is : %s", hostname.c_str());
  const std::string portText = std::to_string(portId);
  WS_TRACE("kiv::Wirescribe::startWithSettings", "PortId is : %d", portId);
  WS_TRACE("kiv::Wirescribe::startWithSettings", "Directory is : %s", directory.c_str());

  const char* argv[kArgumentCapacity] = {};
  int argc = 0;
  if (mlLogging) {
    argv[argc++] = "-ml";
  }
  if (portId != 0) {
    argv[argc++] = "-fwdport";
    argv[argc++] = portText.c_str();
  }
  if (!hostname.empty()) {
    argv[argc++] = "-fwdhost";
    argv[argc++] = hostname.c_str();
  }
  if (!directory.empty()) {
    argv[argc++] = "-dir";
    argv[argc++] = directory.c_str();
    argv[argc++] = "-keep";
    argv[argc++] = "-files";
    argv[argc++] = "999";
  }

  WirescribeCore_SetParameters(argv, argc);
  const int result = WirescribeCore_Start();
  // Set before the reporting below, which may throw: the listener reads it to decide whether a
  // restart failed.
  engineStarted = result == 0;
  if (result != 0) {
    CheckErrorCode(result);
  }
  WS_TRACE("kiv::Wirescribe::startWithSettings", "Wirescribe started");
}

void Wirescribe::stop() {
  // Cleared first, so that an exception from a later step finds the engine marked as not started.
  engineStarted = false;
  WirescribeCore_Stop();
  WS_TRACE("kiv::Wirescribe::stop", "Wirescribe stopped");
  const int code = WirescribeCore_GetExitCode();
  if (code != 0) {
    CheckErrorCode(code);
  }
  WS_TRACE("kiv::Wirescribe::stop", "Wirescribe exitcode ok");
}

}  // namespace kiv
