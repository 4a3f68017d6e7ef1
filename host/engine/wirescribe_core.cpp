// The logging engine library as the host loads it: copies the options it is
// given, records each call in the journal, returns injected codes, and drives
// the real engine when that is turned on. No exception of the real engine
// reaches the caller: it is reported on the engine's report path.
#include <mutex>
#include <optional>

#include "core/engine.h"
#include "core/escaped_exception.h"
#include "core/exit_codes.h"
#include "engine/engine_control.h"
#include "engine/engine_controls_table.h"
#include "journal/journal.h"

namespace {

using wshost::field;

struct State {
  std::mutex mutex;
  std::vector<std::string> arguments;
  std::optional<int> startResult;
  std::optional<int> exitCode;
  bool running = false;
  bool real = false;
  std::string listen;
  std::string forwardTransport;
  std::function<void(int, const std::string&)> reportSink;
  wshost::engine::Counters endedRuns;  // summed at each stop that ended a real run
};

State& state() {
  static State* const instance = new State();
  return *instance;
}

wshost::engine::Counters hostCounters(const wsengine::EngineCounters& c) {
  wshost::engine::Counters result;
  result.received = c.received;
  result.udpReceived = c.udpReceived;
  result.tcpReceived = c.tcpReceived;
  result.connections = c.connections;
  result.badFrames = c.badFrames;
  result.written = c.written;
  result.dropped = c.dropped;
  const wsengine::ForwardCounters& f = c.forwarding;
  result.forwarded = f.forwarded;
  result.forwardQueued = f.queued;
  result.forwardDropped = f.droppedQueueFull + f.droppedUnresolved + f.droppedTooLong +
                          f.droppedSendError + f.droppedAtStop;
  return result;
}

void add(wshost::engine::Counters& total, const wshost::engine::Counters& run) {
  total.received += run.received;
  total.udpReceived += run.udpReceived;
  total.tcpReceived += run.tcpReceived;
  total.connections += run.connections;
  total.badFrames += run.badFrames;
  total.written += run.written;
  total.dropped += run.dropped;
  total.forwarded += run.forwarded;
  total.forwardQueued += run.forwardQueued;
  total.forwardDropped += run.forwardDropped;
}

// Never destroyed: threads of a run may outlive static destruction order.
wsengine::Engine& realEngine() {
  static wsengine::Engine* const instance = [] {
    auto* engine = new wsengine::Engine();
    engine->setConfigure([](wsengine::EngineConfig& config) {
      State& s = state();
      // Called inside WirescribeCore_Start, which holds the state lock.
      if (!s.listen.empty()) config.listen = s.listen;
      if (s.forwardTransport == "udp") config.forward.transport = wsengine::ForwardTransport::Udp;
      if (s.forwardTransport == "tcp") config.forward.transport = wsengine::ForwardTransport::Tcp;
      if (s.forwardTransport == "relp") {
        config.forward.transport = wsengine::ForwardTransport::Relp;
      }
      if (s.forwardTransport == "tls") config.forward.transport = wsengine::ForwardTransport::Tls;
      if (s.reportSink) {
        config.reportSink = [sink = s.reportSink](wsengine::Severity severity,
                                                  std::string_view text) {
          sink(static_cast<int>(severity), std::string(text));
        };
      }
    });
    return engine;
  }();
  return *instance;
}

}  // namespace

extern "C" {

void WirescribeCore_SetParameters(const char* const* argv, int argc) {
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.mutex);
  s.arguments.clear();
  for (int i = 0; i < argc; ++i) s.arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  if (s.real) {
    try {
      realEngine().setParameters(s.arguments);
    } catch (...) {
      wsengine::reportEscapedException(realEngine,
                                       "WirescribeCore_SetParameters: the options are not taken");
    }
  }
  wshost::Journal::instance().record("engine", "SetParameters",
                                     {field("argc", argc), field("argv", s.arguments)});
}

int WirescribeCore_Start(void) {
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.mutex);
  int real = 0;
  if (s.real) {
    try {
      real = realEngine().start();
    } catch (...) {
      // As in the shipped library: the run could not be brought up.
      wsengine::reportEscapedException(realEngine, "WirescribeCore_Start: the run is not started");
      real = wsengine::EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED;
    }
  }
  const int result = s.startResult.value_or(real);
  s.startResult.reset();
  s.running = result == 0;
  wshost::Journal::instance().record("engine", "Start", {field("result", result)});
  return result;
}

void WirescribeCore_Stop(void) {
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.mutex);
  if (s.real) {
    const bool ranBefore = realEngine().running();
    try {
      realEngine().stop();
    } catch (...) {
      wsengine::reportEscapedException(realEngine, "WirescribeCore_Stop");
    }
    if (ranBefore && !realEngine().running())
      add(s.endedRuns, hostCounters(realEngine().counters()));
  }
  s.running = false;
  wshost::Journal::instance().record("engine", "Stop");
}

int WirescribeCore_GetExitCode(void) {
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.mutex);
  int real = 0;
  if (s.real) {
    try {
      real = realEngine().exitCode();
    } catch (...) {
      wsengine::reportEscapedException(realEngine, "WirescribeCore_GetExitCode");
    }
  }
  const int result = s.exitCode.value_or(real);
  s.exitCode.reset();
  wshost::Journal::instance().record("engine", "GetExitCode", {field("result", result)});
  return result;
}

}  // extern "C"

namespace wshost::engine {

void injectStartResult(int code) {
  const std::lock_guard<std::mutex> guard(state().mutex);
  state().startResult = code;
}

void injectExitCode(int code) {
  const std::lock_guard<std::mutex> guard(state().mutex);
  state().exitCode = code;
}

std::vector<std::string> arguments() {
  const std::lock_guard<std::mutex> guard(state().mutex);
  return state().arguments;
}

bool running() {
  const std::lock_guard<std::mutex> guard(state().mutex);
  return state().running;
}

void reset() {
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.mutex);
  s.arguments.clear();
  s.startResult.reset();
  s.exitCode.reset();
  s.running = false;
}

void useRealEngine(bool on) {
  const std::lock_guard<std::mutex> guard(state().mutex);
  state().real = on;
}

void setListenAddresses(const std::string& addresses) {
  const std::lock_guard<std::mutex> guard(state().mutex);
  state().listen = addresses;
}

void setForwardTransport(const std::string& transport) {
  const std::lock_guard<std::mutex> guard(state().mutex);
  state().forwardTransport = transport;
}

void setReportSink(std::function<void(int, const std::string&)> sink) {
  const std::lock_guard<std::mutex> guard(state().mutex);
  state().reportSink = std::move(sink);
}

std::vector<std::string> boundAddresses() { return realEngine().boundAddresses(); }

Counters counters() { return hostCounters(realEngine().counters()); }

Counters endedRunsCounters() {
  const std::lock_guard<std::mutex> guard(state().mutex);
  return state().endedRuns;
}

Counters sessionCounters() {
  Counters total = endedRunsCounters();
  if (running()) add(total, counters());
  return total;
}

}  // namespace wshost::engine

extern "C" {

const wshost::engine::ControlTable* WsHostEngine_Controls(void) {
  static const wshost::engine::ControlTable table{
      wshost::engine::injectStartResult,   wshost::engine::injectExitCode,
      wshost::engine::useRealEngine,       wshost::engine::setListenAddresses,
      wshost::engine::setForwardTransport, wshost::engine::setReportSink,
      wshost::engine::boundAddresses,      wshost::engine::sessionCounters};
  return &table;
}

}  // extern "C"
