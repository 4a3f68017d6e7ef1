// The library's module object cannot be built while the host loads it: the
// host's first call of the export makes one fatal event before it hands the
// framework its null module, and a report that fails in turn leaves the
// export's answer as it is. The controller's constructor trace fails with
// bad_alloc, as when memory runs out; the replacement operator new of
// module_support/failing_allocation.cpp fails one chosen allocation on the
// arming thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "module_support/failing_allocation.h"
#include "module_support/module_host.h"
#include "tlg/tlg_control.h"

namespace wstest {
namespace {

using ::testing::ElementsAre;

const std::string kModuleName = "WIRESCRIBE Module";
const std::string kConstructionFatal =
    fatalLine("GetMfw2Module", "Failed to construct the WIRESCRIBE Module");

class ModuleConstructionFailureTest : public UnloadedModuleTest {
 protected:
  void TearDown() override {
    wshost::tlg::onMessage(nullptr);
    UnloadedModuleTest::TearDown();
  }

  // Loads the library with the controller's constructor trace failing, so
  // the module object is not built; the journal is then cleared.
  void loadWithFailingConstruction() {
    bool failed = false;
    wshost::tlg::onMessage([&failed](const std::string& text) {
      if (!failed && text.empty()) {
        failed = true;
        throw std::bad_alloc();
      }
    });
    std::string error;
    library = wshost::ModuleLibrary::open(wshost::defaultModulePath(), error);
    wshost::tlg::onMessage(nullptr);
    ASSERT_NE(library, nullptr) << error;
    ASSERT_TRUE(failed) << "the constructor trace was never made";
    clearJournal();
  }

  std::string getModuleLine() const {
    for (const std::string& line : lines({"mfw2"})) {
      if (line.find("GetMfw2Module") != std::string::npos) return line;
    }
    return "no GetMfw2Module call";
  }
};

TEST_F(ModuleConstructionFailureTest, FirstExportCallReportsTheMissingModuleOnce) {
  loadWithFailingConstruction();
  EXPECT_EQ(library->getModule(kModuleName), nullptr);
  EXPECT_EQ(library->getModule(kModuleName), nullptr);
  const std::string call = getModuleLine();
  EXPECT_THAT(call, ::testing::HasSubstr("found=false"));
  EXPECT_THAT(lines({"tlg", "mfw2"}), ElementsAre(kConstructionFatal, call, call));
}

TEST_F(ModuleConstructionFailureTest, ReportIsMadeWhateverTheTraceLevels) {
  loadWithFailingConstruction();
  wshost::tlg::enableLevels(0);
  EXPECT_EQ(library->getModule(kModuleName), nullptr);
  EXPECT_THAT(lines({"tlg"}), ElementsAre(kConstructionFatal));
}

// The diagnostics service cannot make the event for lack of memory: the
// export neither throws nor reports, and still answers null.
TEST_F(ModuleConstructionFailureTest, FailingReportLeavesTheExportAnsweringNull) {
#if defined(_WIN32)
  GTEST_SKIP() << "a replaced operator new does not reach the module's DLL on Windows";
#endif
  loadWithFailingConstruction();
  kiv::iface::mfw2::IModule* answer = nullptr;
  failNextAllocation = true;
  EXPECT_NO_THROW(answer = library->getModule(kModuleName));
  const bool allocationFailed = !failNextAllocation;
  failNextAllocation = false;
  EXPECT_TRUE(allocationFailed) << "the export made no allocation";
  EXPECT_EQ(answer, nullptr);
  EXPECT_THAT(lines({"tlg"}), ::testing::IsEmpty());
  EXPECT_EQ(library->getModule(kModuleName), nullptr);
  EXPECT_THAT(lines({"tlg"}), ::testing::IsEmpty());
}

// A module that was built answers as before and reports nothing.
TEST_F(ModuleConstructionFailureTest, BuiltModuleMakesNoReport) {
  load();
  clearJournal();
  EXPECT_NE(library->getModule(kModuleName), nullptr);
  EXPECT_THAT(lines({"tlg"}), ::testing::IsEmpty());
}

}  // namespace
}  // namespace wstest
