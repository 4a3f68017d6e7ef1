// One run of the engine, from a successful start to its stop: the sockets,
// the receive threads, the sinks. Made and ended by Engine, which serialises
// every call.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/counter_ticker.h"
#include "core/engine_config.h"
#include "core/engine_counters.h"
#include "core/forwarding.h"
#include "core/record_fanout.h"
#include "env/env.h"
#include "options/engine_options.h"
#include "receive/accept_thread.h"
#include "receive/connection_worker.h"
#include "receive/listen_socket.h"
#include "receive/parked_connection.h"
#include "receive/receive_context.h"
#include "receive/udp_receiver.h"
#include "receive/waker.h"
#include "records/record_writer.h"
#include "records/report_file.h"
#include "report/report_episode.h"

namespace wsengine {

// The sink of a run's report path: the host's when it set one, else a sink that
// appends one line per report to the configured report file, else empty
// (standard error). Empty too when the report file cannot be opened.
ReportPath::Sink reportSinkFor(const EngineConfig& config);

class EngineRun {
 public:
  // REQUIRES: `env` outlives the run.
  EngineRun(EngineConfig config, std::vector<std::string> arguments, Env& env);
  // REQUIRES: stop() was called, or start() failed.
  ~EngineRun();
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;

  // Binds (taking a socket from `reusable` where one matches an address),
  // opens the sinks and starts the threads. 0, or the exit code of what
  // failed; on failure everything started is ended again. The sockets left
  // in `reusable` are the caller's to close.
  int start(std::vector<std::unique_ptr<ListenSocket>>& reusable);
  // Ends the threads and closes the sinks; the code the run ended with. With
  // a restart grace, the TCP connections still open are kept, each with its
  // unfinished frame, for releaseConnections(); without, they are closed.
  // With a grace the forwarder is neither settled nor stopped either: it goes
  // on sending, for handForwarding().
  int stop();
  // Offers the forwarder of the run before to start(), which takes it over
  // when it forwards to the same place (RunForwarding::start()).
  void offerForwarding(HandedForwarder offered) { offered_ = std::move(offered); }
  // The offer start() did not take; empty when it took it or none was made.
  HandedForwarder declinedForwarding() { return std::move(offered_); }
  // The run's forwarder, still sending, fixing the run's forwarding counts;
  // empty when it does not forward or its forwarder has stopped. REQUIRES:
  // stop() returned, or start() failed.
  HandedForwarder handForwarding() { return forwarding_.hand(); }
  // The bound sockets, for the next run to take; REQUIRES: stop() returned.
  std::vector<std::unique_ptr<ListenSocket>> releaseSockets();
  // The TCP connections stop() kept; REQUIRES: stop() returned.
  std::vector<ParkedConnection> releaseConnections();
  // Serves on from where they were the connections in `parked` accepted on
  // a TCP address this run listens on, each by the worker with the fewest
  // connections; the others are left in `parked`, the caller's to close.
  // REQUIRES: start() returned 0.
  void adoptConnections(std::vector<ParkedConnection>& parked);

  EngineCounters counters() const;
  std::vector<std::string> boundAddresses() const;
  const ReportPath& report() const { return report_; }
  std::chrono::milliseconds restartGrace() const { return config_.restartGrace; }

 private:
  // Makes the TLS server context when `addresses` hold a tls:// one: 0, or
  // (reported) the exit code of a listener without a usable certificate.
  int makeTlsServer(const std::vector<ListenAddress>& addresses);
  int openSockets(const std::vector<ListenAddress>& addresses,
                  std::vector<std::unique_ptr<ListenSocket>>& reusable);
  // The stop waker, then every receive thread: 0, or the exit code of the
  // first that could not be made (the threads already started keep running
  // until endThreads()).
  int startThreads();
  int startUdpReceivers();
  int startConnectionWorkers(const std::string& tcpText);
  int startAcceptThread(const std::vector<const ListenSocket*>& listeners,
                        const std::string& tcpText);
  // Sets the stop request, wakes and joins every thread started; false when
  // a wait failed. With `handOver` the connection workers keep the
  // connections still open (ConnectionWorker::requestHandOver).
  bool endThreads(bool handOver = false);
  void recordFailure(ReceiveFailure failure, const std::string& why);
  // Opens the file writer when -dir is given; 0 or its exit code.
  int openWriter();
  // Copies the run's reports, from its start, into the directory's report
  // file; a file that cannot be opened is reported.
  void openReportFile();
  // Hands an own record (-ml) to every sink.
  void emitOwn(const Record& record);
  // -ml: the start record, with the options and where the run listens.
  void emitStartRecord();
  // -ml: the stop record, with the counts.
  void emitStopRecord();
  // With -ml or -dir: starts the thread that shows the counters while the
  // run goes on; a run without it goes on too, and says so.
  void startCounterTicker();
  // The counters now: with -ml (and `running`) as an own record, with -dir
  // in the directory's status file.
  void publishCounters(bool running) noexcept;

  // State below is set by start() before any thread of the run exists and
  // fixed from then on; the receive threads and the writer's thread read it.
  Env& env_;
  EngineConfig config_;
  std::vector<std::string> arguments_;
  ReportPath report_;
  EngineOptions options_;
  RecordFanout fanout_;
  std::unique_ptr<RecordWriter> writer_;
  // Made at start; its forwarder takes records from any thread of the run.
  RunForwarding forwarding_;
  HandedForwarder offered_;
  ReceiveContext context_;
  // The run's reports until its report file opens (or it turns out there is none).
  std::shared_ptr<PendingReports> earlyReports_;
  // Who is connected over TCP; the receive threads share it.
  ConnectionTable connectionTable_;

  // Written by any thread of the run.
  // Own records handed to the sinks, the writer's own included.
  std::atomic<std::uint64_t> ownRecords_{0};

  // State below is touched only by the engine's control calls (start, stop,
  // counters), which Engine serialises.
  // Held until every socket of the run is closed.
  std::unique_ptr<net::SocketLibrary> socketLibrary_;
  std::vector<std::unique_ptr<ListenSocket>> sockets_;
  std::unique_ptr<Waker> stopWaker_;
  std::vector<std::unique_ptr<UdpReceiver>> udpReceivers_;
  std::vector<std::unique_ptr<ConnectionWorker>> workers_;
  std::unique_ptr<AcceptThread> acceptThread_;
  std::unique_ptr<CounterTicker> counterTicker_;
  // Touched by the ticker's thread and, once it has ended, by stop().
  ReportEpisode statusFileEpisode_;

  // Written by the failing thread: the first failure while running; 0 when none.
  std::atomic<int> fault_{0};
};

}  // namespace wsengine
