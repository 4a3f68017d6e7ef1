#include "core/engine_config.h"

#include <cstdlib>
#include <limits>
#include <string_view>

namespace wsengine {
namespace {

bool parseUnsigned(std::string_view text, std::uint64_t low, std::uint64_t high,
                   std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (result < low || result > high) return false;
  value = result;
  return true;
}

template <typename T>
void readNumber(const EnvironmentLookup& lookup, const char* name, std::uint64_t low,
                std::uint64_t high, T& field, std::vector<std::string>& problems) {
  const char* text = lookup(name);
  if (text == nullptr) return;
  std::uint64_t value = 0;
  if (!parseUnsigned(text, low, high, value)) {
    problems.push_back(std::string(name) + "='" + text + "' is not a number from " +
                       std::to_string(low) + " to " + std::to_string(high) + "; using " +
                       std::to_string(static_cast<std::uint64_t>(field)));
    return;
  }
  field = static_cast<T>(value);
}

void readMilliseconds(const EnvironmentLookup& lookup, const char* name, std::uint64_t low,
                      std::uint64_t high, std::chrono::milliseconds& field,
                      std::vector<std::string>& problems) {
  auto count = static_cast<std::uint64_t>(field.count());
  readNumber(lookup, name, low, high, count, problems);
  field = std::chrono::milliseconds(static_cast<long long>(count));
}

void readFaults(const char* text, FaultHooks& faults, std::vector<std::string>& problems) {
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (name.empty()) continue;
    if (name == "wsastartup") {
      faults.networkStart = true;
    } else if (name == "udp-thread") {
      faults.udpThread = true;
    } else if (name == "accept-thread") {
      faults.acceptThread = true;
    } else if (name == "connection-thread") {
      faults.connectionThread = true;
    } else if (name == "thread-wait") {
      faults.threadWait = true;
    } else if (name == "udp-receive") {
      faults.udpReceive = true;
    } else if (name == "accept-wait") {
      faults.acceptWait = true;
    } else {
      problems.push_back("WIRESCRIBE_FAULT: unknown fault '" + std::string(name) + "' ignored");
    }
  }
}

}  // namespace

EngineConfig readEngineConfig(const EnvironmentLookup& lookup, std::vector<std::string>& problems) {
  EngineConfig config;
  if (const char* listen = lookup("WIRESCRIBE_LISTEN")) config.listen = listen;
  readNumber(lookup, "WIRESCRIBE_FILE_SIZE", 1024, std::numeric_limits<std::uint32_t>::max(),
             config.fileSizeLimit, problems);
  readNumber(lookup, "WIRESCRIBE_RCVBUF", 4096, std::numeric_limits<int>::max() / 2,
             config.receiveBuffer, problems);
  readNumber(lookup, "WIRESCRIBE_MAX_MESSAGE", 480, std::uint64_t{16} << 20, config.maxMessage,
             problems);
  readNumber(lookup, "WIRESCRIBE_TCP_THREADS", 1, 64, config.connectionThreads, problems);
  readMilliseconds(lookup, "WIRESCRIBE_FRAME_TIMEOUT_MS", 10, 3600000, config.frameTimeout,
                   problems);
  readMilliseconds(lookup, "WIRESCRIBE_RESTART_GRACE_MS", 0, 600000, config.restartGrace, problems);
  if (const char* file = lookup("WIRESCRIBE_REPORT_FILE")) config.reportFile = file;
  if (const char* faults = lookup("WIRESCRIBE_FAULT")) readFaults(faults, config.faults, problems);
  config.forward = forwardSettingsFrom(
      lookup,
      ReportPath([&problems](Severity, std::string_view text) { problems.emplace_back(text); },
                 ReportPath::Form::AsGiven));
  return config;
}

EngineConfig readEngineConfigFromEnvironment(std::vector<std::string>& problems) {
  // getenv is only read here, while no thread of ours changes the environment.
  return readEngineConfig([](const char* name) { return std::getenv(name); },  // NOLINT
                          problems);
}

}  // namespace wsengine
