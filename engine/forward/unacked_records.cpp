#include "forward/unacked_records.h"

namespace wsengine {

void UnackedRecords::connected() {
  written_ = 0;
  ends_.clear();
}

void UnackedRecords::acknowledged(std::int64_t unacked) {
  if (unacked < 0) return;
  const auto pending = static_cast<std::uint64_t>(unacked);
  const std::uint64_t acked = pending >= written_ ? 0 : written_ - pending;
  while (!ends_.empty() && ends_.front() <= acked) ends_.pop_front();
}

std::uint64_t UnackedRecords::broke(std::int64_t unacked) {
  acknowledged(unacked);
  const std::uint64_t lost = ends_.size();
  connected();
  return lost;
}

}  // namespace wsengine
