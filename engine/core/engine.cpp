#include "core/engine.h"

#include <new>

#include "core/engine_run.h"
#include "core/exit_codes.h"
#include "core/live_engines.h"

namespace wsengine {

void Engine::ParkedSockets::release() {
  for (ParkedConnection& connection : connections) connection.close(connectionReport);
  connections.clear();
  connectionReport = ReportPath();
  sockets.clear();
  library.reset();
}

Engine::Engine(Env& env) : env_(env) { LiveEngines::add(this); }

Engine::~Engine() {
  LiveEngines::remove(this);
  stop();
  const MutexLock guard(mutex_);
  unparkSockets().release();
}

void Engine::setParameters(std::vector<std::string> arguments) {
  const MutexLock guard(mutex_);
  arguments_ = std::move(arguments);
  optionsNotTaken_.store(false);
}

void Engine::optionsNotTaken() noexcept { optionsNotTaken_.store(true); }

void Engine::setConfigure(std::function<void(EngineConfig&)> configure) {
  const MutexLock guard(mutex_);
  configure_ = std::move(configure);
}

int Engine::start() {
  const MutexLock guard(mutex_);
  if (run_) {
    run_->report().report(Severity::Error, "start while running; the run goes on unchanged");
    return EXIT_CODE_WIRESCRIBE_ALREADY_STARTED;
  }
  // The code of the run before has been asked for, or never will be: a start
  // leaves none behind, failed or not.
  exitCode_ = EXIT_CODE_OK;
  std::vector<std::string> problems;
  EngineConfig config = readEngineConfigFromEnvironment(problems);
  if (configure_) configure_(config);
  if (optionsNotTaken_.load()) {
    // As a start short of memory: the run cannot be made as it was asked for.
    ReportPath(reportSinkFor(config))
        .report(Severity::Error,
                "the options could not be taken (out of memory when they were set); the run is "
                "not started");
    return EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED;
  }
  auto run = std::make_unique<EngineRun>(std::move(config), arguments_, env_);
  for (const std::string& problem : problems) run->report().report(Severity::Warning, problem);

  ParkedSockets parked = unparkSockets();
  run->offerForwarding(forwarders_.take());
  const int code = run->start(parked.sockets);
  // The connections of the addresses the new run listens on go on there.
  if (code == EXIT_CODE_OK) run->adoptConnections(parked.connections);
  forwarders_.retire(run->declinedForwarding());
  if (code != EXIT_CODE_OK) forwarders_.retire(run->handForwarding());
  // What the new run did not take is closed; the parked sockets' own hold on
  // the socket layer ends, the run holds one for those it took.
  parked.release();
  if (code != EXIT_CODE_OK) {
    run.reset();
    return code;
  }
  run_ = std::move(run);
  return EXIT_CODE_OK;
}

void Engine::stop() {
  const MutexLock guard(mutex_);
  // A stop that ends no run has no code: the last run's was given by the
  // stop that ended it.
  exitCode_ = EXIT_CODE_OK;
  if (!run_) return;
  exitCode_ = run_->stop();
  HandedForwarder forwarder = run_->handForwarding();
  lastCounters_ = run_->counters();
  parkSockets(run_->releaseSockets(), run_->restartGrace());
  std::vector<ParkedConnection> connections;
  try {
    connections = run_->releaseConnections();
  } catch (const std::bad_alloc&) {
    // Out of memory to gather them: the run's workers close what they kept.
  }
  parkConnections(std::move(connections), run_->report());
  forwarders_.park(std::move(forwarder), run_->restartGrace());
  run_.reset();
}

void Engine::parkConnections(std::vector<ParkedConnection> connections, const ReportPath& report) {
  if (connections.empty()) return;
  try {
    const MutexLock guard(parkMutex_);
    if (!parked_.sockets.empty()) {
      parked_.connectionReport = report;
      // Not into the run's report file: it closes with the run, and the
      // directory stays free to be moved or removed during the grace.
      parked_.connectionReport.copyTo({});
      for (ParkedConnection& connection : connections) {
        parked_.connections.push_back(std::move(connection));
      }
      return;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory to keep them: those not parked close now.
  }
  for (ParkedConnection& connection : connections) connection.close(report);
}

void Engine::parkSockets(std::vector<std::unique_ptr<ListenSocket>> sockets,
                         std::chrono::milliseconds grace) {
  if (sockets.empty() || grace.count() == 0) return;
  std::string why;
  // The parked sockets hold the socket layer of their own, past their run.
  std::unique_ptr<net::SocketLibrary> library;
  try {
    library = env_.startSocketLibrary(why);
  } catch (const std::bad_alloc&) {
    // No hold on the socket layer: the sockets close now, as without a grace.
  }
  if (!library) return;
  const MutexLock guard(parkMutex_);
  parked_.library = std::move(library);
  parked_.sockets = std::move(sockets);
  parkedUntil_ = std::chrono::steady_clock::now() + grace;
  bool started = false;
  try {
    started = graceThread_.start([this] { graceLoop(); });
  } catch (...) {
    started = false;
  }
  if (!started) {
    // No thread to end the grace: the sockets close now, and stop still ends the run.
    parked_.release();
  }
}

void Engine::graceLoop() {
  ParkedSockets ended;
  {
    const MutexLock guard(parkMutex_);
    while (!unparking_) {
      if (!parkChanged_.waitUntil(parkMutex_, parkedUntil_)) break;
    }
    if (unparking_ || parked_.sockets.empty()) return;
    ended = std::move(parked_);
    parked_.sockets.clear();
    parked_.connections.clear();
  }
  // Outside the lock: closing a connection reports on the run's path.
  ended.release();
}

void Engine::endGraceAtUnload() {
  if (!GraceThread::unloadMayJoin()) {
    if (graceThread_.isCurrent()) graceThread_.abandon();
    forwarders_.endAtUnload();
    return;
  }
  {
    const MutexLock guard(mutex_);
    ParkedSockets parked = unparkSockets();
    // What the host gave to report on may be gone by now: standard error instead.
    parked.connectionReport = ReportPath();
    parked.release();
  }
  // Without mutex_: a forwarder's last reports may reach a sink that asks the engine.
  forwarders_.endAtUnload();
}

Engine::ParkedSockets Engine::unparkSockets() {
  ParkedSockets taken;
  {
    const MutexLock guard(parkMutex_);
    unparking_ = true;
    taken.library = std::move(parked_.library);
    taken.sockets = std::move(parked_.sockets);
    parked_.sockets.clear();
    taken.connections = std::move(parked_.connections);
    parked_.connections.clear();
    taken.connectionReport = parked_.connectionReport;
    parked_.connectionReport = ReportPath();
  }
  parkChanged_.notifyAll();
  graceThread_.join();
  const MutexLock guard(parkMutex_);
  unparking_ = false;
  return taken;
}

int Engine::exitCode() const {
  const MutexLock guard(mutex_);
  return exitCode_;
}

bool Engine::running() const {
  const MutexLock guard(mutex_);
  return run_ != nullptr;
}

EngineCounters Engine::counters() const {
  const MutexLock guard(mutex_);
  return run_ ? run_->counters() : lastCounters_;
}

std::vector<std::string> Engine::boundAddresses() const {
  const MutexLock guard(mutex_);
  return run_ ? run_->boundAddresses() : std::vector<std::string>();
}

void Engine::report(Severity severity, std::string_view text) const noexcept {
  try {
    std::vector<std::string> problems;
    EngineConfig config = readEngineConfigFromEnvironment(problems);
    {
      const MutexLock guard(mutex_);
      if (configure_) configure_(config);
    }
    ReportPath(reportSinkFor(config)).report(severity, text);
  } catch (...) {
    ReportPath().report(severity, text);
  }
}

}  // namespace wsengine
