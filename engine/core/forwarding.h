// One run's forwarding to a central collector: from -fwdhost and -fwdport at
// start, the forwarder as one more sink on the record path, and its counts in
// the stop record. Used by EngineRun only, from its start and stop.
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

class RunForwarding {
 public:
  // Judges -fwdhost and -fwdport (decideForwarding()); when they do not
  // forward, reports why as a warning. Otherwise starts a forwarder and adds
  // it to `fanout`; it looks its host up with `resolver` (null: the system's
  // resolver). 0, or the exit code of a forwarder that could not start.
  // Never throws except std::bad_alloc. REQUIRES: no record flows yet.
  int start(const EngineOptions& options, const ForwardSettings& settings, const ReportPath& report,
            RecordFanout& fanout, const NameResolver* resolver = nullptr);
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
  void stop();
  // Zeros when the run does not forward.
  ForwardCounters counters() const;

 private:
  std::unique_ptr<Forwarder> forwarder_;
  std::string why_;
  std::chrono::milliseconds drainTime_{0};
  std::chrono::steady_clock::time_point drainEnds_{};
};

}  // namespace wsengine
