#include "sockets/stream_health.h"

#include <algorithm>

namespace wsengine::net {

DeadLinkTimes deadLinkTimes(std::chrono::milliseconds bound) {
  DeadLinkTimes times;
  const auto milliseconds = std::max<long long>(bound.count(), 0);
  // Kept below a day's worth of seconds, so every product stays in an int.
  times.boundSeconds =
      static_cast<int>(std::clamp<long long>((milliseconds + 999) / 1000, 2, 86400));
  times.idleSeconds = times.boundSeconds / 2;
  const int probing = times.boundSeconds - times.idleSeconds;
  times.intervalSeconds = std::max(1, probing / 4);
  times.probes = std::max(1, probing / times.intervalSeconds);
  return times;
}

}  // namespace wsengine::net
