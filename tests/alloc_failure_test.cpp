// Making the listener fails for lack of memory: its storage is freed, no
// subscription is left behind and remHelper keeps what it held. The
// replacement operator new of module_support/failing_allocation.cpp fails one
// chosen allocation on the arming thread; LeakSanitizer checks at exit that
// nothing leaked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>

#include "module_support/failing_allocation.h"
#include "module_support/module_host.h"
#include "storelib/store_control.h"

namespace wstest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kConstructed = traceLine(2, "kiv::Wirescribe::RemHelper::RemHelper", "");
const std::string kDestroyed = traceLine(2, "kiv::Wirescribe::RemHelper::~RemHelper", "");

class AllocationFailureTest : public ModuleTest {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    GTEST_SKIP() << "a replaced operator new does not reach the module's DLL on Windows";
#endif
    ModuleTest::SetUp();
    // A first listener, unsubscribed but still owned, to be kept.
    steps({Step::registerModule, Step::connectModule, Step::stopModule, Step::disconnectModule});
    clearJournal();
  }

  void expectFailedConnectKeptTheOldListener() {
    wshost::store::onAssign(nullptr);
    wshost::store::onSubscribe(nullptr);
    EXPECT_EQ(wshost::store::subscriptionCount(), 0);
    // The kept listener is the one terminate destroys.
    clearJournal();
    step(Step::terminateModule);
    EXPECT_THAT(lines({"tlg"}), Contains(kDestroyed));
    // A change after all this reaches nobody.
    clearJournal();
    wshost::store::write(302, std::string("unheard"));
    settle();
    EXPECT_THAT(lines(), IsEmpty());
  }
};

TEST_F(AllocationFailureTest, ListenerAllocationFailsBeforeAnySubscription) {
  wshost::store::onAssign([] { failNextAllocation = true; });
  const StepOutcome outcome = run(Step::connectModule);
  EXPECT_FALSE(outcome.confirmed);
  EXPECT_THAT(outcome.error, ::testing::HasSubstr("bad_alloc"));
  EXPECT_THAT(lines(), Not(Contains(kConstructed)));
  EXPECT_THAT(lines(), Not(Contains(kDestroyed)));
  EXPECT_THAT(lines({"store"}), Not(Contains(::testing::HasSubstr("subscribe"))));
  expectFailedConnectKeptTheOldListener();
}

// The constructor has subscribed when the owning reference cannot be made:
// the new listener is unsubscribed, then freed.
TEST_F(AllocationFailureTest, OwningReferenceFailsAfterTheSubscription) {
  wshost::store::onSubscribe([] { failNextAllocation = true; });
  const StepOutcome outcome = run(Step::connectModule);
  EXPECT_FALSE(outcome.confirmed);
  EXPECT_THAT(outcome.error, ::testing::HasSubstr("bad_alloc"));
  EXPECT_THAT(
      lines({"store", "tlg"}),
      ElementsAre(traceLine(1, "kiv::Module::connectModule", "connectModule"), "store getRoot",
                  "store getChild id=165 index=0", "store getChild id=186 index=0",
                  "store assign node=\"165/186\"", kConstructed,
                  "store subscribe node=\"165/186\" subscriber=2",
                  traceLine(2, "kiv::Wirescribe::RemHelper::UnSubscribe", ""),
                  "store unsubscribe node=\"165/186\" subscriber=2 found=true", kDestroyed));
  expectFailedConnectKeptTheOldListener();
}

}  // namespace
}  // namespace wstest
