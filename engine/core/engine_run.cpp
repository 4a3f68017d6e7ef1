#include "core/engine_run.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>

#include "core/exit_codes.h"
#include "core/live_counters.h"
#include "records/own_record.h"
#include "records/report_file.h"
#include "sockets/datagrams.h"
#include "sync/mutex.h"

namespace wsengine {
namespace {

int codeFor(ReceiveFailure failure) {
  switch (failure) {
    case ReceiveFailure::UdpSocketFailed:
      return EXIT_CODE_SOCKET_CREATION_FAILED;
    case ReceiveFailure::AcceptFailed:
    case ReceiveFailure::ConnectionFailed:
      return EXIT_CODE_SERVER_MODE_RECEIVE_THREAD_FAILED;
  }
  return EXIT_CODE_SOCKET_CREATION_FAILED;
}

// Starts `thread`; false, with a report of `what` and why, when no thread
// could be made.
template <typename Thread>
bool startOrReport(Thread& thread, const ReportPath& report, const std::string& what) {
  try {
    thread.start();
    return true;
  } catch (const std::system_error& e) {
    report.report(Severity::Error, what + ": " + e.what());
    return false;
  }
}

int codeFor(ListenProblem problem) {
  return problem == ListenProblem::BadAcceptAddress ? EXIT_CODE_NO_ACCEPT_THREAD_CONFIG
                                                    : EXIT_CODE_NO_RECEIVE_THREAD_CONFIG;
}

}  // namespace

ReportPath::Sink reportSinkFor(const EngineConfig& config) {
  if (config.reportSink || config.reportFile.empty()) return config.reportSink;
  struct File {
    Mutex mutex;
    std::FILE* file WS_PT_GUARDED_BY(mutex) = nullptr;
    ~File() {
      if (file != nullptr) (void)std::fclose(file);
    }
  };
  auto file = std::make_shared<File>();
  // Binary: one LF per line on every platform, as in the log files.
  file->file = std::fopen(config.reportFile.c_str(), "ab");
  if (file->file == nullptr) {
    const std::error_code why(errno, std::generic_category());
    ReportPath().report(Severity::Error, "cannot open the report file \"" + config.reportFile +
                                             "\" (" + why.message() +
                                             "); reports go to standard error");
    return {};
  }
  return [file](Severity severity, std::string_view text) {
    const std::string line = reportFileLine(severity, text, std::chrono::system_clock::now());
    const MutexLock guard(file->mutex);
    (void)std::fwrite(line.data(), 1, line.size(), file->file);
    (void)std::fflush(file->file);
  };
}

EngineRun::EngineRun(EngineConfig config, std::vector<std::string> arguments, Env& env)
    : env_(env),
      config_(std::move(config)),
      arguments_(std::move(arguments)),
      report_(reportSinkFor(config_)),
      connectionTable_(config_.maxConnections, config_.maxPerSender) {
  context_.sink = &fanout_;
  context_.report = &report_;
  context_.maxMessage = config_.maxMessage;
  context_.frameTimeout = config_.frameTimeout;
  context_.frameDeadline = config_.frameDeadline;
  context_.heldBudget = config_.heldBudget;
  context_.connectionThreads = config_.connectionThreads;
  context_.connectionTable = &connectionTable_;
  context_.env = &env_;
  context_.onFailure = [this](ReceiveFailure failure, const std::string& why) {
    recordFailure(failure, why);
  };
  auto early = std::make_shared<PendingReports>();
  earlyReports_ = early;
  report_.copyTo(
      [early](Severity severity, std::string_view text) { early->keep(severity, text); });
}

EngineRun::~EngineRun() {
  endThreads();
  sockets_.clear();
}

void EngineRun::recordFailure(ReceiveFailure failure, const std::string& /*why*/) {
  int none = 0;
  fault_.compare_exchange_strong(none, codeFor(failure));
}

namespace {

int codeFor(const ListenSocket::Opened& opened, const ListenAddress& address) {
  switch (opened.failure) {
    case ListenSocket::Failure::AddressInUse:
      return EXIT_CODE_ANOTHER_INSTANCE_ALREADY_RUNNING;
    case ListenSocket::Failure::BadAddress:
      return isStream(address.transport) ? EXIT_CODE_NO_ACCEPT_THREAD_CONFIG
                                         : EXIT_CODE_NO_RECEIVE_THREAD_CONFIG;
    case ListenSocket::Failure::SocketFailed:
    case ListenSocket::Failure::None:
      break;
  }
  return EXIT_CODE_SOCKET_CREATION_FAILED;
}

}  // namespace

int EngineRun::openSockets(const std::vector<ListenAddress>& addresses,
                           std::vector<std::unique_ptr<ListenSocket>>& reusable) {
  // Where the system has no group that keeps each sender on one socket, one
  // socket and thread per address: its "listening on" report says so.
  const int udpThreads = net::datagramGroupsAvailable() ? config_.udpThreads : 1;
  for (const ListenAddress& address : addresses) {
    // A UDP group is taken whole: a socket of it closed would lose what it
    // holds, and a socket added would move senders between sockets.
    const auto kept = std::stable_partition(reusable.begin(), reusable.end(),
                                            [&](const std::unique_ptr<ListenSocket>& socket) {
                                              return !socket || !(socket->address() == address);
                                            });
    if (kept != reusable.end()) {
      const auto count = static_cast<int>(reusable.end() - kept);
      for (auto it = kept; it != reusable.end(); ++it) sockets_.push_back(std::move(*it));
      reusable.erase(kept, reusable.end());
      if (address.transport == Transport::Udp && count != udpThreads) {
        report_.report(Severity::Info, sockets_.back()->boundText() + ": keeps the " +
                                           std::to_string(count) +
                                           " receive threads of the run before; " +
                                           "WIRESCRIBE_UDP_THREADS=" + std::to_string(udpThreads) +
                                           " takes effect once its sockets are opened again");
      }
      continue;
    }
    ListenSocket::Opened opened = ListenSocket::open(address, config_.receiveBuffer);
    if (!opened.socket) {
      report_.report(Severity::Error, opened.why);
      return codeFor(opened, address);
    }
    const ListenSocket& first = *opened.socket;
    sockets_.push_back(std::move(opened.socket));
    if (address.transport != Transport::Udp || udpThreads == 1 || !first.openToGroup()) continue;
    for (int i = 1; i < udpThreads; ++i) {
      ListenSocket::Opened member = ListenSocket::openGroupMember(first, config_.receiveBuffer);
      if (!member.socket) {
        report_.report(Severity::Error, member.why);
        return codeFor(member, address);
      }
      sockets_.push_back(std::move(member.socket));
    }
  }
  return EXIT_CODE_OK;
}

int EngineRun::startThreads() {
  std::string why;
  stopWaker_ = Waker::create(why);
  if (!stopWaker_) {
    report_.report(Severity::Error, why);
    return EXIT_CODE_SOCKET_CREATION_FAILED;
  }
  std::vector<const ListenSocket*> listeners;
  for (const auto& socket : sockets_) {
    if (isStream(socket->address().transport)) listeners.push_back(socket.get());
  }
  int code = startUdpReceivers();
  if (code != EXIT_CODE_OK || listeners.empty()) return code;
  std::string tcpText;
  for (const ListenSocket* listener : listeners) {
    tcpText += (tcpText.empty() ? "" : ",") + listener->boundText();
  }
  code = startConnectionWorkers(tcpText);
  if (code != EXIT_CODE_OK) return code;
  return startAcceptThread(listeners, tcpText);
}

int EngineRun::startUdpReceivers() {
  for (const auto& socket : sockets_) {
    if (socket->address().transport != Transport::Udp) continue;
    // Kept before its thread starts, so that no allocation after the start
    // can leave a running thread without an owner to join it.
    udpReceivers_.push_back(std::make_unique<UdpReceiver>(*socket, context_, *stopWaker_));
    if (!startOrReport(*udpReceivers_.back(), report_,
                       socket->boundText() + ": cannot create the receive thread")) {
      udpReceivers_.pop_back();
      return EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED;
    }
  }
  return EXIT_CODE_OK;
}

int EngineRun::startConnectionWorkers(const std::string& tcpText) {
  for (int i = 0; i < config_.connectionThreads; ++i) {
    std::string why;
    auto waker = Waker::create(why);
    if (!waker) {
      report_.report(Severity::Error, why);
      return EXIT_CODE_SOCKET_CREATION_FAILED;
    }
    workers_.push_back(std::make_unique<ConnectionWorker>(context_, std::move(waker), tcpText));
    if (!startOrReport(*workers_.back(), report_,
                       tcpText + ": cannot create a connection thread")) {
      workers_.pop_back();
      return EXIT_CODE_FAILED_TO_CREATE_RECEIVE_THREAD;
    }
  }
  return EXIT_CODE_OK;
}

int EngineRun::startAcceptThread(const std::vector<const ListenSocket*>& listeners,
                                 const std::string& tcpText) {
  std::vector<ConnectionWorker*> workers;
  for (const auto& worker : workers_) workers.push_back(worker.get());
  auto acceptThread = std::make_unique<AcceptThread>(listeners, workers, context_, *stopWaker_);
  if (!startOrReport(*acceptThread, report_, tcpText + ": cannot create the accept thread")) {
    return EXIT_CODE_SERVER_MODE_RECEIVE_THREAD_FAILED;
  }
  acceptThread_ = std::move(acceptThread);
  return EXIT_CODE_OK;
}

void EngineRun::emitOwn(const Record& record) {
  ownRecords_.fetch_add(1, std::memory_order_relaxed);
  fanout_.accept(record);
}

int EngineRun::openWriter() {
  if (!options_.directory) {
    report_.copyTo({});
    report_.report(Severity::Info, "no -dir: records are not written to disk");
    return EXIT_CODE_OK;
  }
  WriterConfig writerConfig;
  writerConfig.directory = *options_.directory;
  writerConfig.keep = options_.keep;
  writerConfig.maxFiles = options_.maxFiles;
  writerConfig.fileSizeLimit = config_.fileSizeLimit;
  writerConfig.fileMode = config_.fileMode;
  writerConfig.managementRecords = options_.managementRecords;
  writerConfig.compress = config_.compress;
  writerConfig.directoryBudget = config_.directoryBudget;
  writerConfig.maxAge = config_.maxAge;
  writerConfig.emitOwn = [this](const Record& record) { emitOwn(record); };
  auto writer = std::make_unique<RecordWriter>(std::move(writerConfig), report_);
  const int code = writer->open();
  if (code != EXIT_CODE_OK) return code;
  writer_ = std::move(writer);
  fanout_.add(writer_.get());
  openReportFile();
  report_.report(Severity::Info, "records go to the directory " + *options_.directory);
  return EXIT_CODE_OK;
}

void EngineRun::openReportFile() {
  // Opened once the writer holds the directory's lock, so that no other
  // engine writes to the same report file.
  std::string why;
  std::shared_ptr<ReportFile> file =
      ReportFile::open(*options_.directory, config_.reportFileLimit, config_.fileMode, why);
  const std::shared_ptr<PendingReports> early = std::move(earlyReports_);
  if (!file) {
    report_.copyTo({});
    report_.report(
        Severity::Warning,
        "cannot open the report file \"" +
            (std::filesystem::path(*options_.directory) / ReportFile::kFileName).string() + "\" (" +
            why + "); reports are not kept in the directory");
    return;
  }
  if (early) early->writeTo(*file);
  report_.copyTo([file](Severity severity, std::string_view text) {
    file->write(severity, text, std::chrono::system_clock::now());
  });
}

void EngineRun::emitStartRecord() {
  if (!options_.managementRecords) return;
  std::string text = "engine started; options:";
  for (const std::string& argument : arguments_) text += " " + argument;
  text += "; listening on";
  for (const std::string& address : boundAddresses()) text += " " + address;
  emitOwn(makeOwnRecord("start", text));
}

namespace {

// The stop record names the kernel's UDP drops only when there were some.
std::string kernelDropText(const EngineCounters& counters) {
  if (counters.udpDroppedByKernel == 0) return {};
  return ", UDP datagrams the kernel dropped " + std::to_string(counters.udpDroppedByKernel);
}

// The stop record names the TCP bounds' closes only when there were some.
std::string boundsText(const EngineCounters& counters) {
  std::string text;
  const auto add = [&text](const char* what, std::uint64_t count) {
    if (count > 0) text += std::string(", ") + what + " " + std::to_string(count);
  };
  add("TCP connections refused for their sender", counters.refusedPerSender);
  add("TCP connections refused for the total", counters.refusedInAll);
  add("TCP connections that gave way to new senders", counters.gaveWay);
  add("TCP connections closed for the frame budget", counters.closedForBudget);
  add("TCP frames past their deadline", counters.pastFrameDeadline);
  return text;
}

}  // namespace

void EngineRun::emitStopRecord() {
  if (!options_.managementRecords) return;
  const EngineCounters now = counters();
  // Not waiting for the writer keeps the restart gap short: "written" counts
  // what the writer holds and has not dropped, all of which its close()
  // writes (a write error then is reported as such).
  std::uint64_t written = now.written;
  if (writer_) {
    const std::uint64_t handed = now.received + ownRecords_.load();
    written = handed > now.dropped ? handed - now.dropped : 0;
  }
  emitOwn(makeOwnRecord("stop", "engine stopped; received " + std::to_string(now.received) +
                                    ", written " + std::to_string(written) + ", dropped " +
                                    std::to_string(now.dropped) + kernelDropText(now) +
                                    boundsText(now) + forwarding_.stopText()));
}

int EngineRun::start(std::vector<std::unique_ptr<ListenSocket>>& reusable) {
  ParsedOptions parsed = parseEngineOptions(arguments_);
  for (const std::string& problem : parsed.problems) report_.report(Severity::Warning, problem);
  options_ = std::move(parsed.options);
  for (RecordSink* sink : config_.extraSinks) fanout_.add(sink);
  const ListenParse listen = parseListenAddresses(config_.listen);
  if (listen.problem != ListenProblem::None) {
    report_.report(Severity::Error, listen.why);
    return codeFor(listen.problem);
  }
  std::string why;
  const int tlsCode = makeTlsServer(listen.addresses);
  if (tlsCode != EXIT_CODE_OK) return tlsCode;
  socketLibrary_ = env_.startSocketLibrary(why);
  if (!socketLibrary_) {
    report_.report(Severity::Error, why);
    return EXIT_CODE_WSASTARTUP_FAILED;
  }
  int code = openSockets(listen.addresses, reusable);
  if (code == EXIT_CODE_OK) code = openWriter();
  if (code == EXIT_CODE_OK) {
    code =
        forwarding_.start(options_, config_.forward, report_, fanout_, config_.resolver, &offered_);
  }
  if (code == EXIT_CODE_OK) code = startThreads();
  if (code != EXIT_CODE_OK) {
    endThreads();
    if (writer_) writer_->close();
    // A forwarder taken over is the caller's again (handForwarding()): its
    // collector is never waited for here.
    if (!forwarding_.tookOver()) forwarding_.stop();
    return code;
  }
  for (const auto& socket : sockets_) {
    if (socket->groupMember()) continue;
    std::string text = "listening on " + socket->boundText();
    if (socket->address().transport == Transport::Udp) {
      const auto threads = std::count_if(sockets_.begin(), sockets_.end(),
                                         [&](const std::unique_ptr<ListenSocket>& other) {
                                           return other->address() == socket->address();
                                         });
      text += " (receive buffer " + std::to_string(socket->receiveBufferGranted()) +
              " bytes, asked " + std::to_string(config_.receiveBuffer) + "), " +
              std::to_string(threads) + (threads == 1 ? " receive thread" : " receive threads");
    }
    report_.report(Severity::Info, text);
  }
  try {
    emitStartRecord();
    if (options_.managementRecords) {
      if (const std::optional<Record> record = forwarding_.startRecord()) emitOwn(*record);
    }
  } catch (const std::bad_alloc&) {
    // Out of memory for the start records: they are lost; the run goes on.
  }
  startCounterTicker();
  return EXIT_CODE_OK;
}

int EngineRun::makeTlsServer(const std::vector<ListenAddress>& addresses) {
  const auto tls = std::find_if(addresses.begin(), addresses.end(), [](const ListenAddress& a) {
    return a.transport == Transport::Tls;
  });
  if (tls == addresses.end()) return EXIT_CODE_OK;
  std::string why;
  if (config_.tlsCertFile.empty() || config_.tlsKeyFile.empty()) {
    why = "WIRESCRIBE_TLS_CERT and WIRESCRIBE_TLS_KEY must name the server's certificate and key";
  } else {
    context_.tlsServer = tls::Context::server(
        {config_.tlsCertFile, config_.tlsKeyFile, config_.tlsClientCaFile}, why);
  }
  if (context_.tlsServer) return EXIT_CODE_OK;
  report_.report(Severity::Error, "listen address '" + tls->text() + "': " + why);
  return EXIT_CODE_NO_ACCEPT_THREAD_CONFIG;
}

void EngineRun::startCounterTicker() {
  if (!options_.managementRecords && !writer_) return;
  try {
    auto ticker = std::make_unique<CounterTicker>(env_, config_.countersInterval,
                                                  [this] { publishCounters(true); });
    ticker->start();
    counterTicker_ = std::move(ticker);
  } catch (const std::exception& e) {
    report_.report(Severity::Warning, std::string("cannot create the counters thread (") +
                                          e.what() + "); the counters are shown at stop only");
  }
}

void EngineRun::publishCounters(bool running) noexcept {
  try {
    const EngineCounters now = counters();
    if (running && options_.managementRecords) {
      emitOwn(makeOwnRecord("counters",
                            "engine counters; received " + std::to_string(now.received) +
                                ", written " + std::to_string(now.written) + ", dropped " +
                                std::to_string(now.dropped),
                            Severity::Info, countersStructuredData(now)));
    }
    if (!writer_) return;
    std::string why;
    const std::filesystem::path directory(*options_.directory);
    if (replaceStatusFile(directory,
                          countersStatusText(now, std::chrono::system_clock::now(), running),
                          config_.fileMode, why)) {
      if (statusFileEpisode_.end()) {
        report_.report(Severity::Info, "the status file is written again");
      }
    } else if (statusFileEpisode_.begin()) {
      report_.report(Severity::Warning, "cannot write the status file \"" +
                                            (directory / kStatusFileName).string() + "\" (" + why +
                                            "); trying again at the next interval");
    }
  } catch (...) {
    // Out of memory for the counters' texts: this showing is lost; the next comes.
  }
}

bool EngineRun::endThreads(bool handOver) {
  context_.stopping.store(true, std::memory_order_release);
  if (stopWaker_) stopWaker_->notify();
  bool joined = true;
  auto join = [&](auto& thread) {
    try {
      thread.join();
    } catch (const std::system_error& e) {
      report_.report(Severity::Error, std::string("waiting for a thread failed: ") + e.what());
      joined = false;
    }
  };
  // The accept thread first, so that every connection it takes at the end
  // reaches a worker that still runs.
  if (acceptThread_) join(*acceptThread_);
  for (const auto& receiver : udpReceivers_) join(*receiver);
  for (const auto& worker : workers_) {
    if (handOver) {
      worker->requestHandOver();
    } else {
      worker->requestStop();
    }
  }
  for (const auto& worker : workers_) join(*worker);
  return joined;
}

int EngineRun::stop() {
  bool tickerJoined = true;
  if (counterTicker_) {
    try {
      counterTicker_->stop();
    } catch (const std::system_error& e) {
      report_.report(Severity::Error, std::string("waiting for a thread failed: ") + e.what());
      tickerJoined = false;
    }
  }
  // With a restart grace the TCP connections are kept for the next run, and
  // the forwarder goes on (handForwarding()): nothing waits for its collector.
  const bool handOn = config_.restartGrace.count() > 0;
  const bool joined = endThreads(handOn) && tickerJoined;
  if (!handOn) forwarding_.settle();
  try {
    emitStopRecord();
  } catch (const std::bad_alloc&) {
    // Out of memory for the stop record: it is lost; the run still ends whole.
  }
  if (writer_) writer_->close();
  if (!handOn) forwarding_.stop();
  // The run's last counts, exact now that the writer (and, without a grace,
  // the forwarder) has ended.
  publishCounters(false);
  if (!joined) return EXIT_CODE_WAIT_FUNCTION_FAILED;
  return fault_.load();
}

std::vector<std::unique_ptr<ListenSocket>> EngineRun::releaseSockets() {
  return std::move(sockets_);
}

std::vector<ParkedConnection> EngineRun::releaseConnections() {
  std::vector<ParkedConnection> released;
  for (const auto& worker : workers_) {
    for (ParkedConnection& connection : worker->releaseConnections()) {
      released.push_back(std::move(connection));
    }
  }
  return released;
}

void EngineRun::adoptConnections(std::vector<ParkedConnection>& parked) {
  if (workers_.empty()) return;
  auto listened = [this](const ListenAddress& address) {
    return std::any_of(
        sockets_.begin(), sockets_.end(),
        [&](const std::unique_ptr<ListenSocket>& socket) { return socket->address() == address; });
  };
  auto kept = parked.begin();
  for (auto& connection : parked) {
    if (!listened(connection.listener())) {
      *kept++ = std::move(connection);
      continue;
    }
    // Counted against this run's limits as a new connection would be; one
    // over them closes with those the run does not take.
    const std::string sender = senderOf(connection.peer());
    const ConnectionTable::Verdict verdict = connectionTable_.admit(sender, false).verdict;
    if (verdict == ConnectionTable::Verdict::OverSender ||
        verdict == ConnectionTable::Verdict::OverTotal) {
      *kept++ = std::move(connection);
      continue;
    }
    ConnectionWorker* least = workers_.front().get();
    for (const auto& worker : workers_) {
      if (worker->connections() < least->connections()) least = worker.get();
    }
    try {
      least->adoptParked(std::move(connection));
    } catch (const std::bad_alloc&) {
      connectionTable_.release(sender);
      report_.report(Severity::Error, "out of memory: a TCP connection closed");
    }
  }
  parked.erase(kept, parked.end());
}

EngineCounters EngineRun::counters() const {
  EngineCounters counters;
  for (const auto& receiver : udpReceivers_) {
    counters.udpReceived += receiver->received();
    counters.udpDroppedByKernel += receiver->droppedByKernel();
  }
  for (const auto& worker : workers_) {
    counters.tcpReceived += worker->received();
    counters.badFrames += worker->badFrames();
    counters.closedForBudget += worker->closedForBudget();
    counters.pastFrameDeadline += worker->pastDeadline();
    counters.gaveWay += worker->gaveWay();
  }
  if (acceptThread_) {
    counters.connections = acceptThread_->accepted();
    counters.refusedPerSender = acceptThread_->refusedPerSender();
    counters.refusedInAll = acceptThread_->refusedInAll();
    counters.madeRoom = acceptThread_->madeRoom();
  }
  counters.tcpHeldBytes =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, connectionTable_.held()));
  counters.received = counters.udpReceived + counters.tcpReceived;
  counters.forwarding = forwarding_.counters();
  if (writer_) {
    const WriterCounters c = writer_->counters();
    counters.written = c.written;
    counters.droppedWriteError = c.droppedWriteError;
    counters.droppedQueueFull = c.droppedQueueFull;
    counters.droppedClosed = c.droppedClosed;
    counters.droppedNoRoomAtStop = c.droppedNoRoomAtStop;
    counters.compressed = c.compressed;
    counters.deletedOverBudget = c.deletedOverBudget;
    counters.deletedOverAge = c.deletedOverAge;
    counters.renamedByOthers = c.renamedByOthers;
    counters.dropped =
        c.droppedWriteError + c.droppedQueueFull + c.droppedClosed + c.droppedNoRoomAtStop;
  }
  return counters;
}

std::vector<std::string> EngineRun::boundAddresses() const {
  std::vector<std::string> result;
  result.reserve(sockets_.size());
  for (const auto& socket : sockets_) {
    if (!socket->groupMember()) result.push_back(socket->boundText());
  }
  return result;
}

}  // namespace wsengine
