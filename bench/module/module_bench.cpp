// The module's costs, measured with Google Benchmark: its trace forms against
// what they must cost at least, and one settings change handled end to end by
// the loaded module with the journaling no-op engine. Each benchmark also
// reports allocations per operation ("allocs_per_op").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "alloc_counter.h"
#include "engine/engine_control.h"
#include "journal/journal.h"
#include "loader/module_library.h"
#include "mfw2/imodule.h"
#include "platform/tlg.h"
#include "storelib/store_control.h"
#include "tarni/tarni_control.h"
#include "tlg/tlg_control.h"
#include "trace/format_message.h"
#include "trace/report.h"

namespace {

using kiv::iface::mfw2::Step;

// Allocations per iteration of the running benchmark, from construction to
// the end of its scope.
class AllocationsPerOp {
 public:
  explicit AllocationsPerOp(benchmark::State& state)
      : state_(state), start_(wsbench::allocationCount()) {}
  AllocationsPerOp(const AllocationsPerOp&) = delete;
  AllocationsPerOp& operator=(const AllocationsPerOp&) = delete;
  ~AllocationsPerOp() {
    state_.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(wsbench::allocationCount() - start_),
                           benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  std::uint64_t start_;
};

// Stand-ins at their defaults, journal empty and not kept (so a long run does
// not grow it).
void resetHost() {
  wshost::store::reset();
  wshost::tarni::reset();
  wshost::engine::reset();
  wshost::tlg::reset();
  wshost::Journal::instance().clear();
  wshost::Journal::instance().setRetain(false);
}

void BM_TraceLevelOff(benchmark::State& state) {
  resetHost();
  wshost::tlg::setLevel(kiv::trace::kDetailLevel, false);
  const AllocationsPerOp allocations(state);
  for (auto _ : state) WS_TRACE("bench", "value %d", 42);
}
BENCHMARK(BM_TraceLevelOff);

void BM_BareTraceEnabled(benchmark::State& state) {
  resetHost();
  wshost::tlg::setLevel(kiv::trace::kDetailLevel, false);
  const AllocationsPerOp allocations(state);
  for (auto _ : state) benchmark::DoNotOptimize(trace_enabled(kiv::trace::kDetailLevel));
}
BENCHMARK(BM_BareTraceEnabled);

void BM_TraceFormattedOn(benchmark::State& state) {
  resetHost();
  const AllocationsPerOp allocations(state);
  for (auto _ : state) WS_TRACE("bench", "value %d", 42);
}
BENCHMARK(BM_TraceFormattedOn);

// What an enabled formatted trace costs at least: the level check, snprintf
// into a stack buffer and the same service calls.
void BM_SnprintfAndServiceCall(benchmark::State& state) {
  resetHost();
  const AllocationsPerOp allocations(state);
  for (auto _ : state) {
    if (trace_enabled(kiv::trace::kDetailLevel) != 0) {
      char text[kiv::trace::kFormatBufferSize];
      (void)std::snprintf(text, sizeof text, "value %d", 42);
      tlg_trc_log(__FILE__, __LINE__, "bench", kiv::trace::kComponentTag, tlg_trc_msg("%s", text));
    }
  }
}
BENCHMARK(BM_SnprintfAndServiceCall);

// The module's own part of an enabled trace: its formatter, without the
// service.
void BM_ModuleFormatterOnly(benchmark::State& state) {
  const AllocationsPerOp allocations(state);
  for (auto _ : state) {
    const std::string format("value %d");
    benchmark::DoNotOptimize(kiv::trace::formatMessage(format, 42));
  }
}
BENCHMARK(BM_ModuleFormatterOnly);

void BM_SnprintfOnly(benchmark::State& state) {
  const AllocationsPerOp allocations(state);
  for (auto _ : state) {
    char text[kiv::trace::kFormatBufferSize];
    benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "value %d", 42));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SnprintfOnly);

// The stand-ins' journal alone, with the fields a trace record carries.
void BM_JournalRecordOfATrace(benchmark::State& state) {
  resetHost();
  const AllocationsPerOp allocations(state);
  for (auto _ : state) {
    wshost::Journal::instance().record(
        "tlg", "trace",
        {wshost::field("level", 2), wshost::field("file", __FILE__),
         wshost::field("line", __LINE__), wshost::field("function", "bench"),
         wshost::field("tag", "WIRESCRIBE"), wshost::field("text", "value 42")});
  }
}
BENCHMARK(BM_JournalRecordOfATrace);

// The journal alone, with the fields of the engine calls a settings change
// makes (one representative event).
void BM_JournalRecordOfAnEngineCall(benchmark::State& state) {
  resetHost();
  const AllocationsPerOp allocations(state);
  for (auto _ : state)
    wshost::Journal::instance().record("engine", "Start", {wshost::field("result", 0)});
}
BENCHMARK(BM_JournalRecordOfAnEngineCall);

// One settings change: the store notifies the connected module, whose
// listener reads the setting and restarts the (no-op, journaling) engine;
// measured until the store is idle again.
void BM_ChangeNotificationEndToEnd(benchmark::State& state) {
  resetHost();
  wshost::store::preset(658, 1);
  wshost::store::preset(302, std::string("loghost"));
  wshost::store::preset(231, 5140);
  wshost::store::preset(998, std::string("/logs"));
  std::string error;
  std::unique_ptr<wshost::ModuleLibrary> library =
      wshost::ModuleLibrary::open(wshost::defaultModulePath(), error);
  if (library == nullptr) {
    state.SkipWithError(("module not loaded: " + error).c_str());
    return;
  }
  kiv::iface::mfw2::IModule* module = library->getModule("WIRESCRIBE Module");
  if (module == nullptr || !module->run(Step::registerModule).confirmed ||
      !module->run(Step::connectModule).confirmed) {
    state.SkipWithError("module did not register and connect");
    return;
  }
  wshost::store::waitIdle();
  wshost::tlg::enableLevels(0);  // the listener's own traces off, as in service

  // Journal events one change makes, to weigh the journal's share.
  wshost::Journal::instance().setRetain(true);
  wshost::Journal::instance().clear();
  wshost::store::write(998, std::string("/count"));
  wshost::store::waitIdle();
  const auto events = static_cast<double>(wshost::Journal::instance().events().size());
  wshost::Journal::instance().setRetain(false);
  wshost::Journal::instance().clear();

  {
    const AllocationsPerOp allocations(state);
    bool flip = false;
    for (auto _ : state) {
      flip = !flip;
      wshost::store::write(998, std::string(flip ? "/a" : "/b"));
      wshost::store::waitIdle();
    }
  }
  state.counters["journal_events"] = events;
  module->run(Step::stopModule);
  module->run(Step::disconnectModule);
  module->run(Step::terminateModule);
  wshost::store::waitIdle();
  library.reset();
  wshost::store::reset();
}
BENCHMARK(BM_ChangeNotificationEndToEnd)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
