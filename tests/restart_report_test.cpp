// A restart after a settings change that throws part-way: the module reports
// the failed restart only when the engine was left without a successful
// start; the exception passes on to the store in every case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "engine/engine_control.h"
#include "module_support/module_host.h"
#include "storelib/store_control.h"
#include "tlg/tlg_control.h"

namespace wstest {
namespace {

using ::testing::Contains;

const std::string kRestartFatal = fatalLine("kiv::Wirescribe::RemHelper::onAttributeChanged",
                                            "Failed to restart Wirescribe after a settings change");
const std::string kCallbackError = "store callback-error id=302 what=\"std::bad_alloc\"";

struct ThrowingTraceCase {
  const char* name;
  const char* throwingTrace;  // the trace text whose message fails
  int startResult;            // what the engine's start returns
  bool restartReported;
  bool runningAfter;
};

std::ostream& operator<<(std::ostream& out, const ThrowingTraceCase& c) { return out << c.name; }

const ThrowingTraceCase kCases[] = {
    {"FirstSettingsTraceBeforeTheStart", "M&L logging is", 0, true, false},
    {"LastSettingsTraceBeforeTheStart", "Directory is", 0, true, false},
    {"StoppedTraceBeforeTheStart", "Wirescribe stopped", 0, true, false},
    {"StartedTraceAfterASuccessfulStart", "Wirescribe started", 0, false, true},
    {"StartedTraceAfterAFailedStart", "Wirescribe started", 4, true, false},
};

class RestartReportTest : public ModuleTest,
                          public ::testing::WithParamInterface<ThrowingTraceCase> {
 protected:
  void TearDown() override {
    wshost::tlg::onMessage(nullptr);
    ModuleTest::TearDown();
  }
};

TEST_P(RestartReportTest, FailedRestartIsReportedOnlyWhenTheEngineWasNotStarted) {
  const ThrowingTraceCase& c = GetParam();
  steps({Step::registerModule, Step::connectModule});
  clearJournal();
  const std::string prefix = c.throwingTrace;
  wshost::tlg::onMessage([prefix](const std::string& text) {
    if (text.rfind(prefix, 0) == 0) throw std::bad_alloc();
  });
  if (c.startResult != 0) wshost::engine::injectStartResult(c.startResult);
  wshost::store::write(302, std::string("otherhost"));
  settle();
  wshost::tlg::onMessage(nullptr);

  const std::vector<std::string> all = lines({"tlg", "store"});
  EXPECT_EQ(std::count(all.begin(), all.end(), kRestartFatal), c.restartReported ? 1 : 0);
  EXPECT_THAT(all, Contains(kCallbackError));
  EXPECT_EQ(wshost::engine::running(), c.runningAfter);
  if (c.restartReported) {
    // The report comes before the failure reaches the store.
    const auto fatal = std::find(all.begin(), all.end(), kRestartFatal);
    const auto error = std::find(all.begin(), all.end(), kCallbackError);
    EXPECT_LT(fatal - all.begin(), error - all.begin());
  }
}

INSTANTIATE_TEST_SUITE_P(ThrowingTraces, RestartReportTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace wstest
