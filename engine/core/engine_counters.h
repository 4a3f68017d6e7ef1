// What an engine run has done so far; a snapshot, read while it runs or after.
#pragma once

#include <cstdint>

#include "forward/forward_counters.h"

namespace wsengine {

struct EngineCounters {
  std::uint64_t received = 0;  // messages taken off the sockets (UDP and TCP)
  std::uint64_t udpReceived = 0;
  std::uint64_t tcpReceived = 0;
  std::uint64_t connections = 0;        // TCP connections accepted and admitted
  std::uint64_t badFrames = 0;          // TCP connections closed for a bad frame
  std::uint64_t refusedPerSender = 0;   // TCP connections closed at once: their sender at its limit
  std::uint64_t refusedInAll = 0;       // TCP connections closed at once: no room in all
  std::uint64_t madeRoom = 0;           // TCP connections admitted by another giving way
  std::uint64_t gaveWay = 0;            // TCP connections closed to make room for a new sender
  std::uint64_t closedForBudget = 0;    // TCP connections closed for the unfinished-frame budget
  std::uint64_t tcpHeldBytes = 0;       // now: bytes held in unfinished TCP frames
  std::uint64_t pastFrameDeadline = 0;  // of badFrames: a frame not ended within its deadline
  std::uint64_t written = 0;            // records written to the files
  std::uint64_t dropped = 0;            // records the writer dropped: the four causes below
  std::uint64_t droppedWriteError = 0;  // lost to a write error (disk full, directory gone)
  std::uint64_t droppedQueueFull = 0;   // UDP records that found the writer's queue full
  std::uint64_t droppedClosed = 0;      // given while the writer was not open
  std::uint64_t droppedNoRoomAtStop = 0;  // TCP records still waiting for room when the run stopped
  std::uint64_t udpDroppedByKernel = 0;   // datagrams the kernel dropped, the receive buffer full
  std::uint64_t compressed = 0;           // closed log files compressed to NAME.log.gz
  std::uint64_t deletedOverBudget = 0;  // log files deleted to keep the directory within its budget
  std::uint64_t deletedOverAge = 0;     // log files deleted for their age
  std::uint64_t renamedByOthers = 0;    // current files renamed within the directory (logrotate)
  ForwardCounters forwarding;           // zeros when the run does not forward
};

}  // namespace wsengine
