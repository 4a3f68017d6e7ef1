#include "core/live_counters.h"

#include "records/replaced_file.h"
#include "records/utc_timestamp.h"

namespace wsengine {

std::vector<std::pair<const char*, std::uint64_t>> counterFields(const EngineCounters& counters) {
  const ForwardCounters& f = counters.forwarding;
  return {
      {"received", counters.received},
      {"udpReceived", counters.udpReceived},
      {"tcpReceived", counters.tcpReceived},
      {"connections", counters.connections},
      {"badFrames", counters.badFrames},
      {"pastFrameDeadline", counters.pastFrameDeadline},
      {"refusedPerSender", counters.refusedPerSender},
      {"refusedInAll", counters.refusedInAll},
      {"madeRoom", counters.madeRoom},
      {"gaveWay", counters.gaveWay},
      {"closedForBudget", counters.closedForBudget},
      {"tcpHeldBytes", counters.tcpHeldBytes},
      {"written", counters.written},
      {"dropped", counters.dropped},
      {"droppedWriteError", counters.droppedWriteError},
      {"droppedQueueFull", counters.droppedQueueFull},
      {"droppedClosed", counters.droppedClosed},
      {"droppedNoRoomAtStop", counters.droppedNoRoomAtStop},
      {"udpDroppedByKernel", counters.udpDroppedByKernel},
      {"compressed", counters.compressed},
      {"deletedOverBudget", counters.deletedOverBudget},
      {"deletedOverAge", counters.deletedOverAge},
      {"renamedByOthers", counters.renamedByOthers},
      {"forwardAccepted", f.accepted},
      {"forwardCarriedIn", f.carriedIn},
      {"forwardTruncated", f.truncated},
      {"forwarded", f.forwarded},
      {"forwardQueued", f.queued},
      {"forwardDroppedQueueFull", f.droppedQueueFull},
      {"forwardDroppedUnresolved", f.droppedUnresolved},
      {"forwardDroppedTooLong", f.droppedTooLong},
      {"forwardDroppedSendError", f.droppedSendError},
      {"forwardDroppedAtStop", f.droppedAtStop},
      {"forwardAcknowledged", f.acknowledged},
      {"forwardResent", f.resent},
      {"forwardHandedToKernel", f.forwarded},
      {"forwardLostBrokenConnection", f.lostBrokenConnection},
      {"forwardUnsentFilesDeleted", f.unsentFilesDeleted},
  };
}

std::string countersStructuredData(const EngineCounters& counters) {
  std::string text = "[";
  text += kCountersSdId;
  for (const auto& [name, value] : counterFields(counters)) {
    text += ' ';
    text += name;
    text += "=\"";
    text += std::to_string(value);
    text += '"';
  }
  text += ']';
  return text;
}

std::string countersStatusText(const EngineCounters& counters,
                               std::chrono::system_clock::time_point when, bool running) {
  std::string text = "{\"time\": \"";
  text += UtcTimestampFormatter().format(when);
  text += "\", \"running\": ";
  text += running ? "true" : "false";
  for (const auto& [name, value] : counterFields(counters)) {
    text += ", \"";
    text += name;
    text += "\": ";
    text += std::to_string(value);
  }
  text += "}\n";
  return text;
}

bool replaceStatusFile(const std::filesystem::path& directory, const std::string& text,
                       unsigned mode, std::string& why) {
  return replaceFile(directory / kStatusTemporaryName, directory / kStatusFileName, text, mode,
                     Durability::Written, why);
}

}  // namespace wsengine
