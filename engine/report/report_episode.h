// Once-per-episode reporting: a condition that lasts (a name that does not
// resolve, a collector that is down, a directory that cannot be written, no
// descriptor or no memory left) is reported when it begins, not again while it
// lasts, and its end can be told apart so that the caller may report that
// once too. An episode may keep the facts it began with (why, since when, a
// count at its start) for the report of its end.
//
// Not safe for concurrent use: an episode belongs to one thread, or to the
// lock that guards its owner.
#pragma once

#include <optional>
#include <utility>

namespace wsengine {

// The facts of an episode that keeps none.
struct NoEpisodeFacts {};

template <typename Facts = NoEpisodeFacts>
class BasicReportEpisode {
 public:
  // True when this begins an episode (the caller reports it); `facts` are
  // kept. False while one lasts; `facts` are dropped and the first ones kept.
  bool begin(Facts facts = Facts{}) {
    if (facts_) return false;
    facts_.emplace(std::move(facts));
    return true;
  }
  // True when an episode was going on (the caller may report its end); its
  // facts are gone afterwards.
  bool end() {
    const bool was = facts_.has_value();
    facts_.reset();
    return was;
  }
  bool active() const { return facts_.has_value(); }
  // The facts the episode began with. REQUIRES: active().
  const Facts& facts() const { return *facts_; }

 private:
  std::optional<Facts> facts_;
};

using ReportEpisode = BasicReportEpisode<>;

}  // namespace wsengine
