#include "program/engine_lines.h"

namespace wshost::program {

std::string listeningLine() {
  std::string listening;
  for (const std::string& address : engine::boundAddresses()) {
    listening += (listening.empty() ? "" : ", ") + address;
  }
  return "engine listening on " + (listening.empty() ? std::string("nothing") : listening);
}

std::string stopSummary(const engine::Counters& c) {
  return "engine stopped: received " + std::to_string(c.received) + " (udp " +
         std::to_string(c.udpReceived) + ", tcp " + std::to_string(c.tcpReceived) + "), written " +
         std::to_string(c.written) + ", dropped " + std::to_string(c.dropped) + ", forwarded " +
         std::to_string(c.forwarded) + ", not forwarded " + std::to_string(c.forwardDropped);
}

engine::Counters sessionCounters() {
  engine::Counters total = engine::endedRunsCounters();
  if (engine::running()) {
    const engine::Counters run = engine::counters();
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
  return total;
}

}  // namespace wshost::program
