#include "receive/connection_table.h"

namespace wsengine {

std::string senderOf(const std::string& peer) {
  if (!peer.empty() && peer.front() == '[') {
    const std::size_t close = peer.find(']');
    return close == std::string::npos ? peer : peer.substr(1, close - 1);
  }
  const std::size_t colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

ConnectionTable::ConnectionTable(std::size_t maxConnections, std::size_t maxPerSender)
    : maxConnections_(maxConnections), maxPerSender_(maxPerSender) {}

ConnectionTable::Admission ConnectionTable::admit(const std::string& sender, bool shortOfRoom) {
  const MutexLock guard(mutex_);
  const auto found = bySender_.find(sender);
  const std::size_t own = found == bySender_.end() ? 0 : found->second;
  Admission admission;
  if (own >= maxPerSender_) {
    admission.verdict = Verdict::OverSender;
    return admission;
  }
  if (total_ >= maxConnections_) {
    admission.verdict = Verdict::OverTotal;
    return admission;
  }
  if (shortOfRoom) {
    // The busiest sender, not counting the connections it is still to give up.
    const std::string* busiest = nullptr;
    std::size_t most = 0;
    for (const auto& [name, count] : bySender_) {
      const auto shedding = shed_.find(name);
      const std::size_t left = count - (shedding == shed_.end() ? 0 : shedding->second);
      if (busiest == nullptr || left > most) {
        busiest = &name;
        most = left;
      }
    }
    // While no connection is served none can give way: the newcomer is taken
    // on the descriptor it already has.
    if (busiest != nullptr && (*busiest == sender || own >= most)) {
      admission.verdict = Verdict::OverTotal;
      return admission;
    }
    if (busiest != nullptr) {
      ++shed_[*busiest];
      shedAsked_.fetch_add(1, std::memory_order_release);
      admission.verdict = Verdict::MadeRoom;
      admission.busiest = *busiest;
    }
  }
  ++bySender_[sender];
  ++total_;
  return admission;
}

void ConnectionTable::release(const std::string& sender) {
  const MutexLock guard(mutex_);
  const auto found = bySender_.find(sender);
  if (found == bySender_.end()) return;
  if (total_ > 0) --total_;
  if (--found->second > 0) return;
  bySender_.erase(found);
  // A sender with no connection left has none to give up.
  const auto shedding = shed_.find(sender);
  if (shedding == shed_.end()) return;
  shedAsked_.fetch_sub(shedding->second, std::memory_order_release);
  shed_.erase(shedding);
}

std::size_t ConnectionTable::total() const {
  const MutexLock guard(mutex_);
  return total_;
}

std::size_t ConnectionTable::of(const std::string& sender) const {
  const MutexLock guard(mutex_);
  const auto found = bySender_.find(sender);
  return found == bySender_.end() ? 0 : found->second;
}

bool ConnectionTable::takeShed(const std::string& sender) {
  const MutexLock guard(mutex_);
  const auto shedding = shed_.find(sender);
  if (shedding == shed_.end()) return false;
  if (--shedding->second == 0) shed_.erase(shedding);
  shedAsked_.fetch_sub(1, std::memory_order_release);
  return true;
}

bool ConnectionTable::overBudget() {
  const MutexLock guard(mutex_);
  overBudgetActive_.store(true, std::memory_order_relaxed);
  return overBudget_.begin();
}

bool ConnectionTable::backWithinBudget(std::int64_t low) {
  if (!overBudgetActive_.load(std::memory_order_relaxed) || held() > low) return false;
  const MutexLock guard(mutex_);
  overBudgetActive_.store(false, std::memory_order_relaxed);
  return overBudget_.end();
}

}  // namespace wsengine
