// Inside of the attribute store stand-in: the node tree, the subscriptions and
// the delivery thread. One instance per process, never destroyed, so that its
// thread may outlive every static object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/storelib.h"
#include "storelib/store_control.h"

namespace kiv::ctlrsvc::storelib {

// An attribute's value as the store keeps it: a plain tagged record, so that
// the copy a read makes is never a std::variant copy (libstdc++ 12's reaches
// an unreachable point when the copy of the text throws).
struct StoredValue {
  enum class Kind { Integer, Boolean, Text };
  Kind kind = Kind::Integer;
  std::int32_t integer = 0;
  bool boolean = false;
  std::string text;
};

// Takes the value over without copying it.
StoredValue toStored(wshost::store::AttributeValue&& value);

struct StoreNode {
  std::int32_t id = 0;
  std::string path;
  std::map<std::int32_t, std::unique_ptr<StoreNode>> children;
  std::map<std::int32_t, StoredValue> attributes;
  std::vector<std::shared_ptr<iface::storei::INotifyAttribute>> subscribers;
};

class Store {
 public:
  static Store& instance();

  StoreNode* root() { return &root_; }
  StoreNode* child(StoreNode* node, std::int32_t id, std::int32_t index);
  StoreNode* settingsNode();

  // The attribute's value for a read; throws when a failure was injected.
  std::optional<StoredValue> read(StoreNode* node, std::int32_t id, const char* op);
  void write(StoreNode* node, std::int32_t id, std::optional<wshost::store::AttributeValue> value,
             bool notify);

  void subscribe(StoreNode* node, std::shared_ptr<iface::storei::INotifyAttribute> subscriber);
  void unsubscribe(StoreNode* node,
                   const std::shared_ptr<iface::storei::INotifyAttribute>& subscriber);

  void registerClient(std::string name);
  void unregisterClient();

  void waitIdle();
  void failNextRead(std::int32_t id);
  int subscriptionCount();
  bool lastUnsubscribeShared();
  std::optional<std::string> registeredClient();
  void setAssignHook(std::function<void()> hook);
  void setSubscribeHook(std::function<void()> hook);
  void setReadHook(std::function<void(std::int32_t)> hook);
  void runAssignHook();
  void runReadHook(std::int32_t id);
  void reset();

 private:
  struct Pending {
    StoreNode* node;
    std::int32_t id;
    std::vector<iface::storei::INotifyAttribute*> targets;
  };

  Store();
  void ensureThread();
  void deliveryLoop();
  void deliver(const Pending& pending, iface::storei::INotifyAttribute* target,
               std::unique_lock<std::mutex>& lock);
  bool subscribed(StoreNode* node, iface::storei::INotifyAttribute* target) const;
  std::int64_t subscriberId(iface::storei::INotifyAttribute* target);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable idle_;
  StoreNode root_;
  std::deque<Pending> queue_;
  bool delivering_ = false;
  iface::storei::INotifyAttribute* inFlight_ = nullptr;
  bool threadStarted_ = false;
  std::thread::id threadId_;
  std::set<std::int32_t> failingReads_;
  std::optional<std::string> client_;
  std::map<iface::storei::INotifyAttribute*, std::int64_t> subscriberIds_;
  std::int64_t nextSubscriberId_ = 1;
  bool lastUnsubscribeShared_ = false;
  std::function<void()> assignHook_;
  std::function<void()> subscribeHook_;
  std::function<void(std::int32_t)> readHook_;
};

}  // namespace kiv::ctlrsvc::storelib
