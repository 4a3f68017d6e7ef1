// bench-engine: runs the shipped engine library in a process of its own,
// through its four WirescribeCore_* functions, for the benchmark runner.
//
//   bench-engine LIBRARY [OPTION...]
//
// Loads LIBRARY with dlopen, hands the OPTIONs (for example -dir D -keep) to
// WirescribeCore_SetParameters and starts the engine; the engine reads its
// listen address from WIRESCRIBE_LISTEN. A start counts only when the engine
// really holds each UDP address of WIRESCRIBE_LISTEN (a probe bind fails).
// Then it reads commands from stdin, one a line:
//   restart  Stop, GetExitCode, SetParameters with the same options, Start;
//            prints "restart stop_ns=T0 stopped_ns=TS started_ns=T1 exit=E start=S"
//            (T0 before Stop, TS once it returned, T1 once Start returned)
//   stop     (or end of input) Stop and exit; prints "stopped exit=E stop_ms=M"
// Exit status: 0 after a clean stop; 3 when the library cannot be loaded or
// lacks a function ("engine library not found"); 4 when Start fails; 5 when
// it starts but does not receive ("engine does not receive").
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "endpoint.h"

namespace {

constexpr const char* kProgram = "bench-engine";

using SetParametersFn = void (*)(const char* const*, int);
using StartFn = int (*)();
using StopFn = void (*)();
using ExitCodeFn = int (*)();

struct EngineLibrary {
  SetParametersFn setParameters = nullptr;
  StartFn start = nullptr;
  StopFn stop = nullptr;
  ExitCodeFn exitCode = nullptr;
};

template <typename Fn>
Fn lookup(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    wsbench::die(kProgram, std::string("engine library not found: no ") + name, false, 3);
  }
  return reinterpret_cast<Fn>(symbol);
}

EngineLibrary load(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    wsbench::die(
        kProgram,
        std::string("engine library not found: ") + dlerror(),  // NOLINT(concurrency-mt-unsafe)
        false, 3);
  }
  EngineLibrary engine;
  engine.setParameters = lookup<SetParametersFn>(handle, "WirescribeCore_SetParameters");
  engine.start = lookup<StartFn>(handle, "WirescribeCore_Start");
  engine.stop = lookup<StopFn>(handle, "WirescribeCore_Stop");
  engine.exitCode = lookup<ExitCodeFn>(handle, "WirescribeCore_GetExitCode");
  return engine;
}

// The UDP addresses of WIRESCRIBE_LISTEN ("udp://A.B.C.D:PORT,tcp://...").
std::vector<sockaddr_in> udpListenAddresses() {
  std::vector<sockaddr_in> result;
  const char* listen = std::getenv("WIRESCRIBE_LISTEN");  // NOLINT(concurrency-mt-unsafe)
  std::string text = listen != nullptr ? listen : "udp://127.0.0.1:5514";
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(begin, end - begin);
    sockaddr_in address{};
    if (item.rfind("udp://", 0) == 0 && wsbench::parseEndpoint(item.substr(6), address) &&
        address.sin_port != 0) {
      result.push_back(address);
    }
    begin = end + 1;
  }
  return result;
}

// True when something already holds `address`: our own bind is refused.
bool held(const sockaddr_in& address) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  const bool refused = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
  close(fd);
  return refused;
}

class Driver {
 public:
  Driver(EngineLibrary engine, std::vector<std::string> options)
      : engine_(engine), options_(std::move(options)) {}

  int start() {
    std::vector<const char*> argv;
    argv.reserve(options_.size());
    for (const std::string& option : options_) argv.push_back(option.c_str());
    engine_.setParameters(argv.data(), static_cast<int>(argv.size()));
    return engine_.start();
  }

  int stop() {
    engine_.stop();
    return engine_.exitCode();
  }

 private:
  EngineLibrary engine_;
  std::vector<std::string> options_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) wsbench::die(kProgram, "usage: bench-engine LIBRARY [OPTION...]", false, 2);
  const EngineLibrary engine = load(argv[1]);
  Driver driver(engine, std::vector<std::string>(argv + 2, argv + argc));

  const int started = driver.start();
  if (started != 0) {
    wsbench::die(kProgram, "engine start failed with code " + std::to_string(started), false, 4);
  }
  const std::vector<sockaddr_in> addresses = udpListenAddresses();
  for (const sockaddr_in& address : addresses) {
    if (!held(address)) {
      driver.stop();
      wsbench::die(kProgram,
                   "engine does not receive: nothing bound on UDP port " +
                       std::to_string(ntohs(address.sin_port)),
                   false, 5);
    }
  }
  std::printf("started pid=%d\n", static_cast<int>(getpid()));
  (void)std::fflush(stdout);

  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "restart") {
      const std::int64_t stopNs = wsbench::wallNanos();
      const int exitCode = driver.stop();
      const std::int64_t stoppedNs = wsbench::wallNanos();
      const int result = driver.start();
      const std::int64_t startedNs = wsbench::wallNanos();
      std::printf("restart stop_ns=%" PRId64 " stopped_ns=%" PRId64 " started_ns=%" PRId64
                  " exit=%d start=%d\n",
                  stopNs, stoppedNs, startedNs, exitCode, result);
      (void)std::fflush(stdout);
      if (result != 0) return 4;
    } else if (command == "stop") {
      break;
    } else if (!command.empty()) {
      (void)std::fprintf(stderr, "%s: unknown command %s\n", kProgram, command.c_str());
    }
  }
  const std::int64_t before = wsbench::wallNanos();
  const int exitCode = driver.stop();
  std::printf("stopped exit=%d stop_ms=%.1f\n", exitCode,
              static_cast<double>(wsbench::wallNanos() - before) / 1e6);
  (void)std::fflush(stdout);
  return exitCode == 0 ? 0 : 6;
}
