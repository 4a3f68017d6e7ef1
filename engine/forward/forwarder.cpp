#include "forward/forwarder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "forward/octet_counting.h"
#include "forward/record_queue.h"
#include "forward/resolver.h"
#include "forward/socket_api.h"
#include "report/report_episode.h"

namespace wsengine {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFirstBackoff{100};
constexpr milliseconds kLongestBackoff{3200};
constexpr milliseconds kConnectTimeout{3000};
// How long one wait on a socket lasts before stop() is looked at again.
constexpr milliseconds kWaitSlice{100};
// The sender waits for this many records, or at most kGatherTime after the
// first, before it sends: at moderate rates it then wakes and makes a system
// call once per batch instead of once per record.
constexpr std::size_t kGatherRecords = 256;
constexpr milliseconds kGatherTime{2};
// Queue drops while forwarding works are summed up at most this often.
constexpr milliseconds kDropReportInterval{1000};
// The largest UDP payload: 65535 less the UDP header, less the IPv4 header.
constexpr std::size_t kMaxDatagramIpv4 = 65507;
constexpr std::size_t kMaxDatagramIpv6 = 65527;

std::size_t maxDatagram(const fwdnet::Address& address) {
  return address.family() == AF_INET6 ? kMaxDatagramIpv6 : kMaxDatagramIpv4;
}

}  // namespace

struct Forwarder::Impl {
  Impl(std::string hostName, int portNumber, ForwardSettings forwardSettings,
       const ReportPath& reportPath, const NameResolver& nameResolver)
      : host(std::move(hostName)),
        port(portNumber),
        settings(std::move(forwardSettings)),
        report(reportPath),
        resolver(nameResolver),
        queue(settings.queueRecords, settings.queueBytes) {}

  void say(Severity severity, const std::string& text) const noexcept {
    report.report(severity, text);
  }
  std::string targetText() const {
    return host + ":" + std::to_string(port) + " over " + transportName(settings.transport);
  }
  bool tcp() const { return settings.transport == ForwardTransport::Tcp; }
  bool drainOver() const { return stopping.load() && Clock::now() >= drainDeadline; }

  void run() noexcept;
  bool haveTarget();
  bool connected();
  void closeStream();
  bool sendStream(MessageBatch& batch);
  bool sendDatagrams(MessageBatch& batch);
  void dropAllQueued(std::atomic<std::uint64_t>& counter);
  void reportQueueDrops(bool now);
  void finish();
  void backOff() {
    retryAt = Clock::now() + backoff;
    backoff = std::min(backoff * 2, kLongestBackoff);
  }

  // Fixed at construction.
  const std::string host;
  const int port;
  const ForwardSettings settings;
  const ReportPath& report;
  const NameResolver& resolver;

  // Counters, updated without the lock.
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> forwarded{0};
  std::atomic<std::uint64_t> inFlight{0};
  std::atomic<std::uint64_t> droppedQueueFull{0};
  std::atomic<std::uint64_t> droppedUnresolved{0};
  std::atomic<std::uint64_t> droppedTooLong{0};
  std::atomic<std::uint64_t> droppedSendError{0};
  std::atomic<std::uint64_t> droppedAtStop{0};
  // Queue drops not yet reported.
  std::atomic<std::uint64_t> unreportedQueueDrops{0};
  // Set by the sender thread while a UDP forwarder has no address: accept()
  // then drops at once instead of queueing.
  std::atomic<bool> udpUnresolved{false};
  std::atomic<bool> stopping{false};

  // State below is protected by mutex.
  mutable std::mutex mutex;
  std::condition_variable wake;
  RecordQueue queue;
  bool stopped = false;
  Clock::time_point drainDeadline{};  // written before `stopping` is set

  // Serialises start() and stop().
  std::mutex lifecycle;
  bool started = false;
  std::unique_ptr<fwdnet::SocketLibrary> library;
  std::thread sender;

  // State below is touched by the sender thread only.
  std::vector<fwdnet::Address> addresses;
  std::size_t addressIndex = 0;
  bool resolved = false;
  bool resolveNow = false;
  Clock::time_point nextResolve{};
  fwdnet::Socket socket = fwdnet::kInvalidSocket;
  bool streamUp = false;
  fwdnet::Socket datagramSocket = fwdnet::kInvalidSocket;
  int datagramFamily = AF_UNSPEC;
  milliseconds backoff = kFirstBackoff;
  Clock::time_point retryAt{};
  Clock::time_point lastDropReport{};
  ReportEpisode unresolvedEpisode;
  ReportEpisode outageEpisode;
  ReportEpisode tooLongEpisode;
  ReportEpisode sendErrorEpisode;
  std::string frames;
  std::vector<std::size_t> frameEnds;
};

Forwarder::Forwarder(std::string host, int port, ForwardSettings settings, const ReportPath& report,
                     const NameResolver& resolver)
    : impl_(std::make_unique<Impl>(std::move(host), port, std::move(settings), report, resolver)) {}

Forwarder::~Forwarder() { stop(); }

std::string Forwarder::target() const { return impl_->targetText(); }

int Forwarder::start() {
  Impl& impl = *impl_;
  const std::lock_guard<std::mutex> lifecycle(impl.lifecycle);
  if (impl.started) return 0;
  impl.library = std::make_unique<fwdnet::SocketLibrary>();
  if (!impl.library->started()) {
    impl.say(Severity::Error,
             "forwarding: the socket library cannot be started: " + impl.library->why());
    return 6;
  }
  try {
    impl.sender = std::thread([&impl] { impl.run(); });
  } catch (const std::system_error& error) {
    impl.say(Severity::Error, std::string("forwarding: no sender thread: ") + error.what());
    return 10;
  }
  impl.started = true;
  impl.say(Severity::Info, "forwarding to " + impl.targetText());
  return 0;
}

void Forwarder::accept(const Record& record) noexcept {
  Impl& impl = *impl_;
  impl.accepted.fetch_add(1, std::memory_order_relaxed);
  if (impl.udpUnresolved.load(std::memory_order_relaxed)) {
    impl.droppedUnresolved.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::size_t dropped = 0;
  bool wasEmpty = false;
  bool batchGathered = false;
  {
    const std::lock_guard<std::mutex> lock(impl.mutex);
    if (impl.stopped) {
      impl.droppedAtStop.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    wasEmpty = impl.queue.empty();
    try {
      dropped = impl.queue.push(record.message);
    } catch (...) {
      dropped = 1;  // no memory for this one: it counts as a queue drop
    }
    batchGathered = impl.queue.records() == kGatherRecords;
  }
  if (dropped != 0) {
    impl.droppedQueueFull.fetch_add(dropped, std::memory_order_relaxed);
    impl.unreportedQueueDrops.fetch_add(dropped, std::memory_order_relaxed);
  }
  // The sender waits on an empty queue, for a retry time, or for a batch to
  // gather, so only the first record into an empty queue and the one that
  // completes a batch need to wake it.
  if (wasEmpty || batchGathered) impl.wake.notify_one();
}

void Forwarder::stop() { stop(impl_->settings.drainTime); }

void Forwarder::stop(std::chrono::milliseconds drainTime) {
  Impl& impl = *impl_;
  const std::lock_guard<std::mutex> lifecycle(impl.lifecycle);
  {
    const std::lock_guard<std::mutex> lock(impl.mutex);
    if (impl.stopped) return;
    impl.drainDeadline = Clock::now() + drainTime;
    impl.stopping.store(true);
  }
  impl.wake.notify_all();
  if (impl.sender.joinable()) impl.sender.join();
  // Without a sender thread (never started) nothing was sent.
  impl.finish();
  impl.library.reset();
}

ForwardCounters Forwarder::counters() const {
  const Impl& impl = *impl_;
  ForwardCounters counters;
  {
    const std::lock_guard<std::mutex> lock(impl.mutex);
    counters.queued = impl.queue.records() + impl.inFlight.load();
  }
  counters.accepted = impl.accepted.load();
  counters.forwarded = impl.forwarded.load();
  counters.droppedQueueFull = impl.droppedQueueFull.load();
  counters.droppedUnresolved = impl.droppedUnresolved.load();
  counters.droppedTooLong = impl.droppedTooLong.load();
  counters.droppedSendError = impl.droppedSendError.load();
  counters.droppedAtStop = impl.droppedAtStop.load();
  return counters;
}

void Forwarder::Impl::run() noexcept {
  try {
    haveTarget();  // resolution at start, so a bad name is reported at once
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
          const auto now = Clock::now();
          if (stopping.load() && (queue.empty() || now >= drainDeadline)) return;
          const bool resolveDue = !resolved || now >= nextResolve;
          if (now >= retryAt && (!queue.empty() || resolveDue)) {
            if (!stopping.load() && !queue.empty() && queue.records() < kGatherRecords) {
              wake.wait_for(lock, kGatherTime, [this] {
                return stopping.load() || queue.records() >= kGatherRecords;
              });
            }
            break;
          }
          auto until = now < retryAt ? retryAt : nextResolve;
          if (stopping.load()) until = std::min(until, drainDeadline);
          wake.wait_until(lock, until);
        }
      }
      if (!haveTarget()) continue;
      if (tcp() && !connected()) continue;
      MessageBatch batch;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        batch = queue.take();
        inFlight.store(batch.count());
      }
      if (batch.empty()) continue;
      const bool ok = tcp() ? sendStream(batch) : sendDatagrams(batch);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        inFlight.store(0);
        const std::size_t dropped = queue.putBack(std::move(batch));
        if (dropped != 0) {
          droppedQueueFull.fetch_add(dropped);
          unreportedQueueDrops.fetch_add(dropped);
        }
      }
      if (ok) reportQueueDrops(false);
    }
  } catch (...) {
    say(Severity::Error, "forwarding: the sender thread ran out of memory and stopped");
  }
}

bool Forwarder::Impl::haveTarget() {
  const auto now = Clock::now();
  if (resolved && !resolveNow && now < nextResolve) return true;
  Resolution resolution = resolver.resolve(host, port, settings.transport);
  nextResolve = Clock::now() + settings.resolveInterval;
  resolveNow = false;
  if (!resolution.error.empty()) {
    if (unresolvedEpisode.begin()) {
      say(Severity::Warning, "forwarding: cannot resolve \"" + host + "\": " + resolution.error +
                                 (resolved ? "; keeping its last address" : "; retrying"));
    }
    if (!resolved) {
      if (!tcp()) {
        udpUnresolved.store(true);
        dropAllQueued(droppedUnresolved);
      }
      backOff();
      return false;
    }
    return true;
  }
  if (unresolvedEpisode.end()) {
    say(Severity::Info,
        "forwarding: \"" + host + "\" resolves again, to " + resolution.addresses.front().text());
  }
  udpUnresolved.store(false);
  const bool stillThere =
      resolved && std::find(resolution.addresses.begin(), resolution.addresses.end(),
                            addresses[addressIndex]) != resolution.addresses.end();
  if (stillThere) {
    const fwdnet::Address current = addresses[addressIndex];
    addresses = std::move(resolution.addresses);
    addressIndex = static_cast<std::size_t>(std::find(addresses.begin(), addresses.end(), current) -
                                            addresses.begin());
  } else {
    if (resolved) {
      say(Severity::Info, "forwarding: \"" + host + "\" now resolves to " +
                              resolution.addresses.front().text() + " instead of " +
                              addresses[addressIndex].text() + "; following it");
      closeStream();
    }
    addresses = std::move(resolution.addresses);
    addressIndex = 0;
  }
  resolved = true;
  return true;
}

void Forwarder::Impl::closeStream() {
  fwdnet::closeSocket(socket);
  socket = fwdnet::kInvalidSocket;
  streamUp = false;
}

bool Forwarder::Impl::connected() {
  if (streamUp) {
    if (!fwdnet::peerClosed(socket)) return true;
    closeStream();
    resolveNow = true;
    if (outageEpisode.begin()) {
      say(Severity::Warning, "forwarding: the collector " + addresses[addressIndex].text() +
                                 " closed the connection; reconnecting");
    }
    if (!haveTarget()) return false;
  }
  const fwdnet::Address& address = addresses[addressIndex];
  int error = 0;
  socket = fwdnet::openSocket(address.family(), SOCK_STREAM);
  if (socket == fwdnet::kInvalidSocket || !fwdnet::setNonBlocking(socket)) {
    error = fwdnet::lastError();
  } else if (::connect(socket, reinterpret_cast<const sockaddr*>(&address.storage),
                       address.length) != 0) {
    error = fwdnet::lastError();
    if (fwdnet::connectInProgress(error)) {
      error = 0;
      const auto giveUp = Clock::now() + kConnectTimeout;
      fwdnet::WaitResult waited = fwdnet::WaitResult::Timeout;
      while (waited == fwdnet::WaitResult::Timeout && Clock::now() < giveUp && !drainOver()) {
        waited = fwdnet::waitWritable(socket, kWaitSlice);
      }
      if (waited == fwdnet::WaitResult::Ready) {
        error = fwdnet::pendingError(socket);
      } else if (waited == fwdnet::WaitResult::Failed) {
        error = fwdnet::lastError();
      } else {
        error = -1;
      }
    }
  }
  if (error != 0) {
    if (outageEpisode.begin()) {
      say(Severity::Warning,
          "forwarding: cannot connect to " + address.text() + " for \"" + host + "\": " +
              (error == -1 ? std::string("timed out") : fwdnet::errorText(error)) + "; retrying");
    }
    closeStream();
    addressIndex = (addressIndex + 1) % addresses.size();
    resolveNow = true;
    backOff();
    return false;
  }
  streamUp = true;
  backoff = kFirstBackoff;
  if (outageEpisode.end()) {
    say(Severity::Info, "forwarding: connected to " + address.text() + " again");
    reportQueueDrops(true);
  }
  return true;
}

bool Forwarder::Impl::sendStream(MessageBatch& batch) {
  // The frames of the whole batch, and where each one ends.
  frames.clear();
  frameEnds.clear();
  batch.forEach([this](std::string_view message) {
    appendOctetCountedFrame(frames, message);
    frameEnds.push_back(frames.size());
  });
  std::size_t sent = 0;
  std::size_t done = 0;
  while (sent < frames.size()) {
    const long wrote = fwdnet::sendSome(socket, frames.data() + sent, frames.size() - sent);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
      while (done < frameEnds.size() && frameEnds[done] <= sent) {
        batch.popFront();
        inFlight.fetch_sub(1);
        forwarded.fetch_add(1);
        ++done;
      }
      continue;
    }
    const int error = fwdnet::lastError();
    if (wrote < 0 && fwdnet::wouldBlock(error)) {
      if (drainOver()) return false;
      if (fwdnet::waitWritable(socket, kWaitSlice) != fwdnet::WaitResult::Failed) continue;
    }
    // The frame cut short is sent again, whole, on the next connection.
    if (outageEpisode.begin()) {
      say(Severity::Warning, "forwarding: sending to " + addresses[addressIndex].text() +
                                 " failed: " + fwdnet::errorText(error) + "; reconnecting");
    }
    closeStream();
    resolveNow = true;
    return false;
  }
  return true;
}

bool Forwarder::Impl::sendDatagrams(MessageBatch& batch) {
  const fwdnet::Address& address = addresses[addressIndex];
  if (datagramSocket == fwdnet::kInvalidSocket || datagramFamily != address.family()) {
    fwdnet::closeSocket(datagramSocket);
    datagramSocket = fwdnet::openSocket(address.family(), SOCK_DGRAM);
    datagramFamily = address.family();
    if (datagramSocket == fwdnet::kInvalidSocket) {
      if (sendErrorEpisode.begin()) {
        say(Severity::Error,
            "forwarding: no UDP socket: " + fwdnet::errorText(fwdnet::lastError()) + "; retrying");
      }
      backOff();
      return false;
    }
  }
  const std::size_t limit = maxDatagram(address);
  bool ok = true;
  std::array<std::string_view, fwdnet::kMaxDatagramRun> run;
  while (!batch.empty() && !drainOver()) {
    // The oldest messages up to the first that no datagram can carry.
    const std::size_t peeked = batch.peek(run.data(), run.size());
    std::size_t fit = 0;
    while (fit < peeked && run[fit].size() <= limit) ++fit;
    const std::size_t sent =
        fit == 0 ? 0 : fwdnet::sendDatagrams(datagramSocket, run.data(), fit, address);
    const int sendError = sent < fit ? fwdnet::lastError() : 0;
    for (std::size_t i = 0; i < sent; ++i) batch.popFront();
    if (sent != 0) {
      inFlight.fetch_sub(sent);
      forwarded.fetch_add(sent);
      tooLongEpisode.end();
      if (sendErrorEpisode.end()) {
        say(Severity::Info, "forwarding: sending to " + address.text() + " works again");
      }
    }
    if (sent == peeked) continue;
    // The message at `sent` was not sent: too long, or refused by the socket.
    const std::size_t size = run[sent].size();
    const bool tooLong = sent == fit || fwdnet::messageTooLong(sendError);
    batch.popFront();
    inFlight.fetch_sub(1);
    if (tooLong) {
      droppedTooLong.fetch_add(1);
      if (tooLongEpisode.begin()) {
        say(Severity::Warning, "forwarding: a message of " + std::to_string(size) +
                                   " bytes is longer than one UDP datagram can carry (" +
                                   std::to_string(limit) + "); dropped and counted");
      }
    } else {
      droppedSendError.fetch_add(1);
      ok = false;
      resolveNow = true;
      if (sendErrorEpisode.begin()) {
        say(Severity::Warning, "forwarding: sending to " + address.text() + " failed: " +
                                   fwdnet::errorText(sendError) + "; dropped and counted");
      }
    }
  }
  return ok;
}

void Forwarder::Impl::dropAllQueued(std::atomic<std::uint64_t>& counter) {
  const std::lock_guard<std::mutex> lock(mutex);
  while (!queue.empty()) {
    MessageBatch batch = queue.take();
    counter.fetch_add(batch.count());
    queue.recycle(std::move(batch));
  }
}

void Forwarder::Impl::reportQueueDrops(bool now) {
  if (unreportedQueueDrops.load() == 0) return;
  const auto at = Clock::now();
  if (!now && at - lastDropReport < kDropReportInterval) return;
  lastDropReport = at;
  const std::uint64_t count = unreportedQueueDrops.exchange(0);
  if (count == 0) return;
  say(Severity::Warning, "forwarding: " + std::to_string(count) +
                             " oldest records were dropped because the queue was full (" +
                             std::to_string(settings.queueRecords) + " records, " +
                             std::to_string(settings.queueBytes) + " bytes)");
}

void Forwarder::Impl::finish() {
  std::uint64_t left = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    while (!queue.empty()) {
      MessageBatch batch = queue.take();
      left += batch.count();
    }
    stopped = true;
  }
  droppedAtStop.fetch_add(left);
  closeStream();
  fwdnet::closeSocket(datagramSocket);
  datagramSocket = fwdnet::kInvalidSocket;
  reportQueueDrops(true);
  if (left != 0) {
    say(Severity::Warning, "forwarding: stopped with " + std::to_string(left) +
                               " records not sent to " + targetText());
  }
}

}  // namespace wsengine
