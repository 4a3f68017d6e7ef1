// One receive thread for one UDP socket: each datagram (up to 65,507 bytes)
// becomes one record, without a trailing LF, CR LF or NUL. Receives in
// batches (net::DatagramBatch), hands each batch's records to the sink in one
// call, in the order the socket gave them, and makes no allocation or system
// call per message once warm. Datagrams the kernel drops because the socket's buffer
// is full are counted (where the platform tells them: net::askDropCount) and
// reported once per episode, when it begins and when it ends. At stop it takes what the socket
// already holds (for at most the context's stopDrain), then ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "receive/listen_socket.h"
#include "receive/receive_context.h"
#include "receive/sender_cache.h"
#include "receive/waker.h"
#include "report/report_episode.h"
#include "sockets/datagrams.h"

namespace wsengine {

class UdpReceiver {
 public:
  // REQUIRES: `socket`, `context` and `stopWaker` outlive the receiver.
  UdpReceiver(const ListenSocket& socket, ReceiveContext& context, const Waker& stopWaker);
  // REQUIRES: stopped and joined, or never started.
  ~UdpReceiver() = default;
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  // Starts the thread; throws std::system_error when it cannot be created.
  void start();
  // Waits for the thread, which ends once context.stopping is set and the
  // stop waker notified. Throws std::system_error when the wait fails.
  void join();

  std::uint64_t received() const { return received_.load(std::memory_order_relaxed); }
  // Datagrams the kernel dropped on the socket while this receiver ran.
  std::uint64_t droppedByKernel() const { return droppedByKernel_.load(std::memory_order_relaxed); }

 private:
  void run() noexcept;
  // Once a stop is seen, starts the drain; true when its time is up.
  bool drainOver();
  void deliverBatch(const net::DatagramBatch& batch, int count);
  // Counts what the kernel dropped since the last batch that told; begins or
  // ends the episode of a full receive buffer.
  void noteKernelDrops(const net::DatagramBatch& batch);
  // Reports the end of a full receive buffer's episode, if one is going on:
  // room again, or a stop while it lasts.
  void endKernelDrops(bool atStop);
  // Makes `record` of `datagram`; out of memory for it, false: the datagram
  // is dropped (reported once per episode).
  bool makeRecord(const net::Datagram& datagram, Record& record);
  // Waits until the socket has datagrams or the stop waker is notified;
  // false (reported) when the wait failed.
  bool waitForDatagrams();
  void reportFailure(const std::string& why);

  const ListenSocket& socket_;
  ReceiveContext& context_;
  const Waker& stopWaker_;
  std::thread thread_;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> droppedByKernel_{0};

  // Only the receive thread touches these.
  // The records of one batch, handed over together; their strings keep
  // their memory from batch to batch.
  std::vector<Record> records_;
  SenderCache senders_;
  bool draining_ = false;
  std::chrono::steady_clock::time_point drainUntil_{};
  // No memory to deliver a datagram with: dropped until memory is back.
  ReportEpisode shortOfMemory_;
  // The receive buffer was full: the kernel dropped datagrams. Keeps
  // droppedByKernel_ as it was before the episode.
  BasicReportEpisode<std::uint64_t> kernelDrops_;
};

}  // namespace wsengine
