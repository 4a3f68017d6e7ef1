#include "forward/forwarder.h"

#include <system_error>
#include <thread>
#include <utility>

#include "forward/file_queue.h"
#include "forward/forward_queue.h"
#include "forward/forward_tally.h"
#include "forward/message_cut.h"
#include "forward/sender_loop.h"
#include "forward/sender_mark.h"
#include "platform/wirescribe_exit_codes.h"
#include "sockets/sockets.h"
#include "sync/mutex.h"

namespace wsengine {

struct Forwarder::Impl {
  Impl(std::string hostName, int portNumber, ForwardSettings forwardSettings,
       const ReportPath& reportPath, const NameResolver& nameResolver)
      : host(std::move(hostName)),
        port(portNumber),
        settings(std::move(forwardSettings)),
        resolver(nameResolver),
        report(reportPath),
        tally(settings, report),
        memory(
            settings.queueDirectory.empty()
                ? std::make_unique<ForwardQueue>(settings.queueRecords, settings.queueBytes, tally)
                : nullptr),
        files(memory ? nullptr : std::make_unique<FileQueue>(settings, tally, report)),
        queue(memory ? static_cast<SenderQueue&>(*memory) : *files),
        sender(host, port, settings, nameResolver, report, queue, tally) {}

  std::string targetText() const {
    return host + ":" + std::to_string(port) + " over " + transportName(settings.transport);
  }
  void finish();

  // Fixed at construction.
  const std::string host;
  const int port;
  const ForwardSettings settings;
  const NameResolver& resolver;
  const ReportPath report;

  // Safe for concurrent use: accept() from any thread, the sender thread, stop().
  ForwardTally tally;
  // Without a log directory the records wait in memory; with one, in its files.
  const std::unique_ptr<ForwardQueue> memory;
  const std::unique_ptr<FileQueue> files;
  SenderQueue& queue;

  // Run by the sender thread; touched by stop() only once that thread has ended.
  SenderLoop sender;

  // State below is protected by lifecycle, which serialises start() and stop().
  Mutex lifecycle;
  bool started WS_GUARDED_BY(lifecycle) = false;
  bool finished WS_GUARDED_BY(lifecycle) = false;
  std::unique_ptr<net::SocketLibrary> library WS_GUARDED_BY(lifecycle);
  std::thread thread WS_GUARDED_BY(lifecycle);
};

Forwarder::Forwarder(std::string host, int port, ForwardSettings settings, const ReportPath& report,
                     const NameResolver& resolver)
    : impl_(std::make_unique<Impl>(std::move(host), port, std::move(settings), report, resolver)) {}

Forwarder::~Forwarder() { stop(); }

std::string Forwarder::target() const { return impl_->targetText(); }
const std::string& Forwarder::host() const { return impl_->host; }
int Forwarder::port() const { return impl_->port; }
const ForwardSettings& Forwarder::settings() const { return impl_->settings; }
const NameResolver& Forwarder::resolver() const { return impl_->resolver; }

int Forwarder::start() {
  Impl& impl = *impl_;
  const MutexLock lifecycle(impl.lifecycle);
  if (impl.started) return 0;
  impl.library = std::make_unique<net::SocketLibrary>();
  if (!impl.library->started()) {
    impl.report.report(Severity::Error,
                       "forwarding: the socket library cannot be started: " + impl.library->why());
    return EXIT_CODE_WSASTARTUP_FAILED;
  }
  try {
    if (impl.files) impl.files->prepare();
    impl.thread = std::thread([&impl] { impl.sender.run(); });
  } catch (const std::system_error& error) {
    impl.report.report(Severity::Error,
                       std::string("forwarding: no sender thread: ") + error.what());
    return EXIT_CODE_FAILED_TO_CREATE_RECEIVE_THREAD;
  }
  impl.started = true;
  impl.report.report(Severity::Info,
                     "forwarding to " + impl.targetText() +
                         (impl.files ? ", reading the records from the log files" : ""));
  return 0;
}

namespace {

// markSender() for `record`; false, and the message unmarked, out of memory.
bool markMessage(const Record& record, std::string& marked) noexcept {
  try {
    return markSender(record.message, record.sender, record.received, marked);
  } catch (...) {
    return false;
  }
}

}  // namespace

void Forwarder::accept(const Record& record) noexcept {
  Impl& impl = *impl_;
  impl.tally.accepted.fetch_add(1, std::memory_order_relaxed);
  // With the files as the queue, the writer has the record: it is read (and
  // cut to the size limit) from there.
  if (!impl.memory) return;
  std::string_view message = record.message;
  // Allocates only for a message that is marked. Not thread_local: a
  // thread_local with a destructor would keep the engine's library loaded
  // after dlclose.
  std::string marked;
  if (impl.settings.markSender && markMessage(record, marked)) message = marked;
  if (message.size() > impl.settings.maxMessage) {
    const std::size_t whole = message.size();
    message = message.substr(0, characterBoundary(message, impl.settings.maxMessage));
    // The first one cut is reported; the rest are counted (the stop record says how many).
    if (impl.tally.truncated.fetch_add(1, std::memory_order_relaxed) == 0) {
      try {
        impl.report.report(Severity::Warning,
                           "forwarding: a message of " + std::to_string(whole) +
                               " bytes is forwarded cut to " + std::to_string(message.size()) +
                               " (the forwarding size limit, WIRESCRIBE_FORWARD_MAX_MESSAGE); "
                               "every one cut is counted, and the files keep it whole");
      } catch (...) {
        // Out of memory for the report: the count still has it.
      }
    }
  }
  impl.memory->push(message);
}

void Forwarder::stop() { stop(impl_->settings.drainTime); }

void Forwarder::beginStop() { (void)impl_->queue.beginStop(impl_->settings.drainTime); }

void Forwarder::stop(std::chrono::milliseconds drainTime) {
  Impl& impl = *impl_;
  const MutexLock lifecycle(impl.lifecycle);
  if (impl.finished) return;
  (void)impl.queue.beginStop(drainTime);  // false when beginStop() began it
  if (impl.thread.joinable()) impl.thread.join();
  // Without a sender thread (never started) nothing was sent.
  impl.finish();
  impl.finished = true;
  impl.library.reset();
}

bool Forwarder::awaitingAddress() const { return impl_->queue.awaitingAddress(); }

ForwardCounters Forwarder::counters() const { return impl_->tally.snapshot(impl_->queue.queued()); }

void Forwarder::Impl::finish() {
  const std::uint64_t left = queue.close();
  tally.droppedAtStop.fetch_add(left);
  sender.closeSockets();
  tally.reportQueueDrops(true);
  if (left != 0) {
    report.report(Severity::Warning, "forwarding: stopped with " + std::to_string(left) +
                                         " records not sent to " + targetText());
  }
}

}  // namespace wsengine
