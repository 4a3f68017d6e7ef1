// Once-per-episode reporting: a condition that lasts (a name that does not
// resolve, a collector that is down) is reported when it begins, not again
// while it lasts, and its end can be told apart.
#pragma once

namespace wsengine {

class ReportEpisode {
 public:
  // True when this begins an episode (the caller reports), false while one lasts.
  bool begin() {
    const bool first = !active_;
    active_ = true;
    return first;
  }
  // True when an episode was going on (the caller may report its end).
  bool end() {
    const bool was = active_;
    active_ = false;
    return was;
  }
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

}  // namespace wsengine
