// The logging engine: receives syslog messages on UDP and TCP, hands each one
// as a record to its sinks (the file writer with -dir) and reports on its
// report path. All operations are safe for concurrent use; start and stop are
// serialised.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine_config.h"
#include "core/engine_counters.h"
#include "core/forwarder_handover.h"
#include "core/grace_thread.h"
#include "env/env.h"
#include "receive/parked_connection.h"
#include "report/report_path.h"
#include "sync/mutex.h"

namespace wsengine {

class EngineRun;
class ListenSocket;

class Engine {
 public:
  // Every run starts its socket layer and threads through `env`.
  // REQUIRES: `env` outlives the engine.
  explicit Engine(Env& env = Env::standard());
  // Stops a run still going and closes every socket.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Copies the options for the next start.
  void setParameters(std::vector<std::string> arguments) WS_EXCLUDES(mutex_);
  // The options last given could not be taken (no memory to copy them): every
  // start fails with EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED and says so, rather
  // than run on the options before them, until setParameters succeeds.
  void optionsNotTaken() noexcept;
  // Called at each start with the configuration read from the environment,
  // to change what the host sets itself (listen addresses, report sink).
  void setConfigure(std::function<void(EngineConfig&)> configure) WS_EXCLUDES(mutex_);

  // Starts a run with the options last set: 0 once every socket is bound and
  // every thread runs, otherwise an exit code (nothing then runs; 7 leaves
  // the run going unchanged).
  int start() WS_EXCLUDES(mutex_);
  // Ends the run: returns once its threads have ended and every record taken
  // off a socket before has reached every sink and the files are closed.
  // The bound sockets are kept for the configured grace time so that the next
  // start receives what arrives in between; so is the forwarder, still
  // sending, for a next start that forwards to the same place to go on with
  // (its queue, connection and counts); neither start nor stop waits for the
  // collector then. Without a grace the forwarder sends what it holds within
  // its drain time first. The run's report sink may still be called after
  // stop() returns, by a forwarder ending at the grace's end, until the
  // engine is destroyed. Safe when nothing runs.
  void stop() WS_EXCLUDES(mutex_);
  // The code of what ended the run the last stop ended, 0 when it ended
  // without error. A stop that ended no run and a start (failed or not)
  // leave it 0, so that each run's code is given once.
  int exitCode() const WS_EXCLUDES(mutex_);
  bool running() const WS_EXCLUDES(mutex_);

  // Of the run going on, or of the last one.
  EngineCounters counters() const WS_EXCLUDES(mutex_);
  // "udp://127.0.0.1:40123", ... of the run going on (empty when none).
  std::vector<std::string> boundAddresses() const WS_EXCLUDES(mutex_);

  // Reports on the report path the next run would use (the environment's, or
  // what the host's configure sets); on standard error when that cannot be
  // made. For failures outside a run, such as an exception at the library's
  // boundary.
  void report(Severity severity, std::string_view text) const noexcept WS_EXCLUDES(mutex_);

 private:
  friend class LiveEngines;

  // The library that holds this code is being unloaded, or the process ends.
  // POSIX: the grace ends now (parked sockets and connections closed, the
  // connections' unfinished frames reported on standard error, grace thread
  // joined, the parked forwarder and those ending drained within their drain
  // time).
  // Windows: never waits (under the loader lock the grace thread could not
  // end); the grace thread holds the library loaded, so this runs either on
  // that thread as it ends, or at process exit when it runs no more.
  void endGraceAtUnload() WS_EXCLUDES(mutex_);
  // Sockets kept past their run, with the hold on the socket layer they need.
  struct ParkedSockets {
    std::unique_ptr<net::SocketLibrary> library;
    std::vector<std::unique_ptr<ListenSocket>> sockets;
    // The run's TCP connections; kept only while `sockets` are. Closed as a
    // stop closes them, reported on `connectionReport` (the run's path).
    std::vector<ParkedConnection> connections;
    ReportPath connectionReport;
    // Closes the connections and the sockets, then lets go of the socket layer.
    void release();
  };

  void parkSockets(std::vector<std::unique_ptr<ListenSocket>> sockets,
                   std::chrono::milliseconds grace) WS_REQUIRES(mutex_) WS_EXCLUDES(parkMutex_);
  // Keeps the run's connections with the parked sockets; closes them now
  // (reported on `report`) when no sockets are parked.
  void parkConnections(std::vector<ParkedConnection> connections, const ReportPath& report)
      WS_REQUIRES(mutex_) WS_EXCLUDES(parkMutex_);
  // The parked sockets (released by the caller), and the grace thread ended.
  ParkedSockets unparkSockets() WS_REQUIRES(mutex_) WS_EXCLUDES(parkMutex_);
  // The grace thread's body: releases the parked sockets when the grace ends.
  void graceLoop() WS_EXCLUDES(parkMutex_);

  Env& env_;

  // State below is protected by mutex_; start and stop hold it throughout.
  mutable Mutex mutex_;
  std::vector<std::string> arguments_ WS_GUARDED_BY(mutex_);
  std::function<void(EngineConfig&)> configure_ WS_GUARDED_BY(mutex_);
  std::unique_ptr<EngineRun> run_ WS_GUARDED_BY(mutex_);
  EngineCounters lastCounters_ WS_GUARDED_BY(mutex_);
  int exitCode_ WS_GUARDED_BY(mutex_) = 0;
  // Set without mutex_ (optionsNotTaken may not block); read by start.
  std::atomic<bool> optionsNotTaken_{false};

  // State below is protected by parkMutex_ (taken after mutex_, never before).
  Mutex parkMutex_;
  CondVar parkChanged_;
  ParkedSockets parked_ WS_GUARDED_BY(parkMutex_);
  std::chrono::steady_clock::time_point parkedUntil_ WS_GUARDED_BY(parkMutex_);
  bool unparking_ WS_GUARDED_BY(parkMutex_) = false;

  // Started and joined with mutex_ held. Not annotated: at unload on Windows
  // the grace thread itself asks isCurrent() and abandons it without mutex_,
  // since the control thread may hold mutex_ while it joins that thread.
  GraceThread graceThread_;

  // The forwarder parked at a stop with a restart grace, and those no run
  // took over, ending off the control path.
  ForwarderHandover forwarders_;
};

}  // namespace wsengine
