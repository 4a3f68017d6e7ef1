// One run's forwarding to a central collector: from -fwdhost and -fwdport at
// start, the forwarder as one more sink on the record path, and its counts in
// the stop record. Used by EngineRun only, from its start and stop.
//
// A run may take over the forwarder of the run before (handed on at that
// run's stop, still sending): its queue, its connection and its lookups go
// on. The counts are then split at the hand-over: each run counts what its
// forwarder did from its start (or from the hand-over it took) to its own
// hand-over or stop, so that a record is counted as forwarded or dropped by
// one run only. What was queued at the hand-over is the taking run's
// carriedIn; the stop record's "unsent N" of a run that hands its forwarder
// on is what goes on to the next run, or is sent within the drain time at the
// end of the restart grace ("stopped with N records not sent" reports what
// that could not send).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/record_fanout.h"
#include "forward/forwarder.h"
#include "options/engine_options.h"
#include "records/record.h"
#include "report/report_path.h"

namespace wsengine {

// A run's forwarder handed on at its stop, still sending.
struct HandedForwarder {
  std::unique_ptr<Forwarder> forwarder;  // null: nothing handed on
  // The forwarder's own counts (since it was made) at the hand-over.
  ForwardCounters counts;
};

class RunForwarding {
 public:
  // Judges -fwdhost and -fwdport (decideForwarding()); when they do not
  // forward, reports why as a warning. Otherwise takes over `offered`'s
  // forwarder when it forwards to the same place (same host text, port,
  // forward settings and resolver), or else starts a forwarder; either is
  // added to `fanout`. A new forwarder looks its host up with `resolver`
  // (null: the system's resolver). An offer not taken is left in `offered`.
  // 0, or the exit code of a forwarder that could not start. Never throws
  // except std::bad_alloc. REQUIRES: no record flows yet.
  int start(const EngineOptions& options, const ForwardSettings& settings, const ReportPath& report,
            RecordFanout& fanout, const NameResolver* resolver = nullptr,
            HandedForwarder* offered = nullptr);
  // True when start() took over the forwarder offered.
  bool tookOver() const { return tookOver_; }
  // The own record that says where the run forwards, or why it does not;
  // nothing when neither -fwdhost nor -fwdport was given.
  std::optional<Record> startRecord() const;
  // Waits, at most the drain time, until what is queued has been sent, so
  // that the stop record's counts are those of the run; not at all while the
  // host's first lookup is under way (nothing can be sent then).
  void settle();
  // "; forwarded N, unsent N, dropped ..." for the stop record; empty when
  // the run does not forward.
  std::string stopText() const;
  // Sends what is left in the rest of the drain time and ends the forwarder.
  // Nothing once hand() has handed it on.
  void stop();
  // Hands the forwarder on, still sending, and fixes this run's counts as
  // they are now. Empty when the run does not forward or has stopped it.
  // REQUIRES: no record flows to the forwarder through this run any more.
  HandedForwarder hand();
  // This run's share (see above); zeros when the run does not forward.
  ForwardCounters counters() const;

 private:
  std::unique_ptr<Forwarder> forwarder_;
  std::string why_;
  std::chrono::milliseconds drainTime_{0};
  std::chrono::steady_clock::time_point drainEnds_{};
  bool tookOver_ = false;
  bool stopped_ = false;
  // The forwarder's own counts when this run took it over (zeros for its own).
  ForwardCounters from_;
  // Once handed on: this run's share, fixed.
  std::optional<ForwardCounters> handed_;
};

}  // namespace wsengine
