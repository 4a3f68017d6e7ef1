// What the forwarder did with the records it was given.
#pragma once

#include <cstdint>

namespace wsengine {

// With the records in memory, every accepted record ends up in exactly one of
// forwarded, queued or one of the dropped counts, so accepted + carriedIn
// equals their sum. With the log files as the queue, forwarded counts the
// lines sent from the files (records of earlier processes included), queued
// the accepted records not yet sent, and a record the writer could not write
// is not forwarded either (the writer counts it).
struct ForwardCounters {
  std::uint64_t forwarded = 0;          // handed whole to the kernel (the collector's socket)
  std::uint64_t queued = 0;             // waiting to be sent now (in the queue or being sent)
  std::uint64_t droppedQueueFull = 0;   // the oldest, dropped to make room in a full queue
  std::uint64_t droppedUnresolved = 0;  // UDP: dropped while the host name did not resolve
  std::uint64_t droppedTooLong = 0;     // UDP: longer than one datagram can carry
  std::uint64_t droppedSendError = 0;   // UDP: the socket refused the datagram
  std::uint64_t droppedAtStop = 0;  // still unsent when the drain time ran out, or given after stop
  std::uint64_t accepted = 0;       // given to accept()
  // Of those accepted, the ones cut to the forwarding size limit (and then
  // counted in one of the counts above like any other).
  std::uint64_t truncated = 0;
  // Queued already when counting began: a run that took over the forwarder of
  // the run before counts from that run's stop on (core/forwarding.h).
  std::uint64_t carriedIn = 0;
  // RELP: the records the collector acknowledged (each one also counted in
  // forwarded), and the records sent again on a new session because the one
  // they were sent on ended before their acknowledgement (a record may be
  // resent more than once; the collector may then hold it twice).
  std::uint64_t acknowledged = 0;
  std::uint64_t resent = 0;
  // Of those forwarded (TCP): records whose bytes the collector's TCP never
  // acknowledged when the connection broke. Plain TCP has no copy to send
  // again: they are lost, most likely, though the collector may have read
  // some whose acknowledgement the broken link lost. Forwarded means handed
  // to the kernel, never delivery.
  std::uint64_t lostBrokenConnection = 0;
  // With the log files as the queue: files retention deleted before every
  // record in them was sent (their records are lost to forwarding).
  std::uint64_t unsentFilesDeleted = 0;
};

}  // namespace wsengine
