// The attribute store stand-in keeps the promises the module relies on: an
// unsubscribe returns only once a callback in flight has finished (unless it
// comes from inside that callback), and a throwing callback is recorded while
// the store's thread goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "journal/journal.h"
#include "platform/storelib.h"
#include "program/setting_keys.h"
#include "storelib/store_control.h"

namespace {

using kiv::ctlrsvc::storelib::Resource;
using kiv::iface::storei::INotifyAttribute;
using kiv::iface::storei::NotifyAttributeData;
using wshost::program::kDirectoryId;
using wshost::program::kHostnameId;
using wshost::program::kPortId;

Resource settingsNode() {
  Resource node;
  node.assign(Resource::getRoot()
                  .getChild(wshost::store::kSettingsParentNode, 0)
                  .getChild(wshost::store::kSettingsNode, 0));
  return node;
}

// One-way latch between the test's thread and the store's: once open it stays open, so await()
// returns at once when open() came first.
class Gate {
 public:
  void open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void await() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers both a spurious wake-up and an open() that ran before the wait began.
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class StoreStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    wshost::store::reset();
    // Cleared after the reset, so a test sees no events from the reset or from an earlier test.
    wshost::Journal::instance().clear();
  }
  void TearDown() override { wshost::store::reset(); }
};

// Holds the store's thread inside a callback: entered tells the test that the callback has begun,
// and release lets it end. finished is set last, so true means the callback got past the gate; it
// is atomic because another thread reads it.
class HeldSubscriber final : public INotifyAttribute {
 public:
  void onAttributeChanged(NotifyAttributeData&) override {
    entered.open();
    release.await();
    finished = true;
  }
  Gate entered;
  Gate release;
  std::atomic<bool> finished{false};
};

TEST_F(StoreStandIn, UnsubscribeWaitsForTheCallbackInFlight) {
  Resource node = settingsNode();
  auto subscriber = std::make_shared<HeldSubscriber>();
  node.subscribeAttributeChanged(subscriber);
  wshost::store::notify(kHostnameId);
  // Without this wait the unsubscribe could run before the callback starts and would have nothing
  // to wait for.
  subscriber->entered.await();

  // A reference of its own to the same object ends the subscription.
  std::shared_ptr<INotifyAttribute> other(subscriber.get(), [](INotifyAttribute*) {});
  // Runs on a second thread because the call is expected to block until release opens, and this
  // thread is the one that opens it.
  auto unsubscribing =
      std::async(std::launch::async, [&] { node.unsubscribeAttributeChanged(other); });
  // Still waiting after 200 ms with the callback held shows that the unsubscribe has not returned
  // early.
  EXPECT_EQ(unsubscribing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  subscriber->release.open();
  unsubscribing.wait();
  EXPECT_TRUE(subscriber->finished);
  EXPECT_EQ(wshost::store::subscriptionCount(), 0);
  // other was built from the raw pointer with a deleter that does nothing, so it has a reference
  // count separate from subscriber's. The subscription still ended, so the match is by object and
  // not by shared ownership.
  EXPECT_FALSE(wshost::store::lastUnsubscribeSharedOwnership());
}

// Ends its own subscription from within the callback. An unsubscribe that waited here for the
// callback in flight would wait for itself and never return.
class SelfRemovingSubscriber final : public INotifyAttribute {
 public:
  explicit SelfRemovingSubscriber(const Resource& node) : node_(node) {}
  void onAttributeChanged(NotifyAttributeData& data) override {
    ids.push_back(data.getId());
    node_.unsubscribeAttributeChanged(
        std::shared_ptr<INotifyAttribute>(this, [](INotifyAttribute*) {}));
  }
  // Filled by the callback without a lock, so the test reads it only after waitIdle().
  std::vector<int> ids;

 private:
  Resource node_;
};

TEST_F(StoreStandIn, UnsubscribeFromInsideTheCallbackReturns) {
  Resource node = settingsNode();
  auto subscriber = std::make_shared<SelfRemovingSubscriber>(node);
  node.subscribeAttributeChanged(subscriber);
  wshost::store::notify(kPortId);
  // The callback for kPortId has already removed the subscriber, so this second notification is
  // not delivered and ids holds one entry.
  wshost::store::notify(kDirectoryId);
  wshost::store::waitIdle();
  EXPECT_THAT(subscriber->ids, ::testing::ElementsAre(kPortId));
}

class ThrowingSubscriber final : public INotifyAttribute {
 public:
  void onAttributeChanged(NotifyAttributeData& data) override {
    // Throws before the increment, so delivered counts only callbacks that returned normally.
    if (data.getId() == 1) throw std::runtime_error("refused");
    ++delivered;
  }
  int delivered = 0;
};

TEST_F(StoreStandIn, ThrowingCallbackIsRecordedAndTheThreadGoesOn) {
  Resource node = settingsNode();
  auto subscriber = std::make_shared<ThrowingSubscriber>();
  node.subscribeAttributeChanged(subscriber);
  wshost::store::notify(1);
  // Id 1 throws and id 2 gets through, so delivered ends at 1; had the exception stopped the
  // store's thread, it would stay 0.
  wshost::store::notify(2);
  wshost::store::waitIdle();
  EXPECT_EQ(subscriber->delivered, 1);
  std::vector<std::string> errors;
  for (const auto& e : wshost::Journal::instance().events()) {
    // Picks out the error events alone, so other journal entries from the subscription and
    // notifications do not affect the comparison.
    if (e.op == "callback-error") errors.push_back(wshost::describe(e));
  }
  EXPECT_THAT(errors, ::testing::ElementsAre("store callback-error id=1 what=\"refused\""));
  node.unsubscribeAttributeChanged(subscriber);
}

}  // namespace
