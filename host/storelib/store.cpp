/*
 * Keeps a small tree of nodes with attributes and delivers change notifications on one background
 * thread. A write queues the notification and stores the value under mutex_; deliveryLoop takes
 * entries in order and calls the subscribers with the lock released. inFlight_ and delivering_
 * tell unsubscribe and waitIdle what that thread is doing, and both wait on idle_. Journal records
 * are often made with mutex_ held, so the journal must not call back into the store.
 */
#include "storelib/store.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "journal/journal.h"

namespace kiv::ctlrsvc::storelib {
namespace {

constexpr std::int32_t kSettingsParent = wshost::store::kSettingsParentNode;
constexpr std::int32_t kSettings = wshost::store::kSettingsNode;

void addChild(StoreNode& parent, std::int32_t id) {
  auto node = std::make_unique<StoreNode>();
  node->id = id;
  // The root's path is empty and adds no slash: id 3 under the root gives '3', and id 7 below that
  // gives '3/7'.
  node->path = parent.path.empty() ? std::to_string(id) : parent.path + "/" + std::to_string(id);
  parent.children[id] = std::move(node);
}

}  // namespace

Store& Store::instance() {
  // Allocated and never deleted, because the detached delivery thread keeps using it until the
  // process ends.
  static Store* const store = new Store();
  return *store;
}

Store::Store() {
  // The parent must be added first, since the next line dereferences it.
  addChild(root_, kSettingsParent);
  addChild(*root_.children[kSettingsParent], kSettings);
}

StoreNode* Store::child(StoreNode* node, std::int32_t id, std::int32_t index) {
  const std::lock_guard<std::mutex> guard(mutex_);
  auto it = node->children.find(id);
  if (index != 0 || it == node->children.end()) {
    throw std::out_of_range("store: node " + (node->path.empty() ? "root" : node->path) +
                            " has no child " + std::to_string(id) + " at index " +
                            std::to_string(index));
  }
  return it->second.get();
}

StoreNode* Store::settingsNode() {
  // Takes no lock, so reset and subscriptionCount can call it while they hold mutex_. Both entries
  // exist from the constructor on, so operator[] adds nothing.
  return root_.children[kSettingsParent]->children[kSettings].get();
}

StoredValue toStored(wshost::store::AttributeValue&& value) {
  StoredValue stored;
  // An integer needs no kind, as Integer is the default. The last branch takes whatever is left to
  // be a string; a further alternative in the variant would make it dereference null.
  if (const auto* i = std::get_if<std::int32_t>(&value)) {
    stored.integer = *i;
  } else if (const auto* b = std::get_if<bool>(&value)) {
    stored.kind = StoredValue::Kind::Boolean;
    stored.boolean = *b;
  } else {
    stored.kind = StoredValue::Kind::Text;
    stored.text = std::move(*std::get_if<std::string>(&value));
  }
  return stored;
}

std::optional<StoredValue> Store::read(StoreNode* node, std::int32_t id, const char* op) {
  const std::lock_guard<std::mutex> guard(mutex_);
  // Erasing consumes the injected failure, so just one read of this id fails. Asking for it twice
  // before that read still gives one failure, as the ids form a set.
  if (failingReads_.erase(id) != 0) {
    throw std::runtime_error(std::string("store: injected failure of ") + op + " of attribute " +
                             std::to_string(id));
  }
  auto it = node->attributes.find(id);
  if (it == node->attributes.end()) return std::nullopt;
  return it->second;
}

// Nothing changes unless the whole write can be made: the delivery thread
// exists and the notification is queued before the value is stored.
void Store::write(StoreNode* node, std::int32_t id,
                  std::optional<wshost::store::AttributeValue> value, bool notify) {
  const std::lock_guard<std::mutex> guard(mutex_);
  // Without subscribers nothing is queued and the thread is not started.
  const bool notifying = notify && !node->subscribers.empty();
  if (notifying) {
    ensureThread();
    Pending pending{node, id, {}};
    // The targets are plain addresses as of this write; they are not dereferenced until
    // deliveryLoop has found them still subscribed.
    for (const auto& subscriber : node->subscribers) pending.targets.push_back(subscriber.get());
    queue_.push_back(std::move(pending));
  }
  // A write without a value changes nothing but still notifies.
  if (value) {
    try {
      node->attributes[id] = toStored(std::move(*value));
    } catch (...) {
      // mutex_ has been held since the push, so the last entry is this write's own.
      if (notifying) queue_.pop_back();
      throw;
    }
  }
  if (notifying) queued_.notify_one();
}

// Started on first use rather than at load, so that no thread is created
// while the library is being loaded.
void Store::ensureThread() {
  if (threadStarted_) return;
  // The new thread first waits for mutex_, which the caller holds, so threadId_ is set before the
  // loop begins. If creation throws, threadStarted_ stays false and a later write tries again.
  std::thread thread([this] { deliveryLoop(); });
  threadId_ = thread.get_id();
  thread.detach();
  threadStarted_ = true;
}

bool Store::subscribed(StoreNode* node, iface::storei::INotifyAttribute* target) const {
  return std::any_of(node->subscribers.begin(), node->subscribers.end(),
                     [target](const auto& s) { return s.get() == target; });
}

std::int64_t Store::subscriberId(iface::storei::INotifyAttribute* target) {
  auto it = subscriberIds_.find(target);
  // An address keeps its number while subscribed. unsubscribe erases it, so a new object at the
  // same address gets a new number: 1 the first time, 2 after subscribing again.
  if (it != subscriberIds_.end()) return it->second;
  const std::int64_t id = nextSubscriberId_++;
  subscriberIds_[target] = id;
  return id;
}

// The store's lock is never held while a callback runs: the callback reads
// through the store. Nothing the loop does may end the thread: a failure to
// journal loses that journal record only.
void Store::deliveryLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return !queue_.empty(); });
    const Pending pending = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock as the pop; otherwise waitIdle could see an empty queue while this
    // entry is still being delivered.
    delivering_ = true;
    for (iface::storei::INotifyAttribute* target : pending.targets) {
      // Checked again for each target, because deliver gives up the lock and a subscriber may have
      // gone meanwhile.
      if (!subscribed(pending.node, target)) continue;
      deliver(pending, target, lock);
    }
    delivering_ = false;
    idle_.notify_all();
  }
}

// REQUIRES: `lock` holds mutex_; it is released while the callback runs.
void Store::deliver(const Pending& pending, iface::storei::INotifyAttribute* target,
                    std::unique_lock<std::mutex>& lock) {
  // Set before the lock is released, so an unsubscribe that gets in during the callback sees that
  // it must wait.
  inFlight_ = target;
  try {
    wshost::Journal::instance().record(
        "store", "notify",
        {wshost::field("node", pending.node->path), wshost::field("id", pending.id)});
  } catch (...) {
  }
  lock.unlock();
  // Points to a literal, so the failure is remembered even if copying the exception's text throws;
  // it also stands in for an empty text.
  const char* failure = nullptr;
  std::string what;
  try {
    iface::storei::NotifyAttributeData data(pending.id);
    target->onAttributeChanged(data);
  } catch (const std::exception& e) {
    failure = "exception";
    try {
      what = e.what();
    } catch (...) {
    }
  } catch (...) {
    failure = "unknown exception";
  }
  if (failure != nullptr) {
    try {
      wshost::Journal::instance().record(
          "store", "callback-error",
          {wshost::field("id", pending.id), wshost::field("what", what.empty() ? failure : what)});
    } catch (...) {
    }
  }
  lock.lock();
  // Cleared only after the callback and its error record are done, then waiting unsubscribers are
  // woken.
  inFlight_ = nullptr;
  idle_.notify_all();
}

void Store::subscribe(StoreNode* node,
                      std::shared_ptr<iface::storei::INotifyAttribute> subscriber) {
  std::function<void()> hook;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    iface::storei::INotifyAttribute* const target = subscriber.get();
    // Duplicates are not looked for: a subscriber added twice is called twice for a write.
    node->subscribers.push_back(std::move(subscriber));
    try {
      wshost::Journal::instance().record(
          "store", "subscribe",
          {wshost::field("node", node->path), wshost::field("subscriber", subscriberId(target))});
    } catch (...) {
      // Takes back the entry just added, so a subscription that fails to be journaled leaves no
      // trace in the list.
      node->subscribers.pop_back();
      throw;
    }
    hook = subscribeHook_;
  }
  // Called with the lock released, so the hook may use the store.
  if (hook) hook();
}

void Store::unsubscribe(StoreNode* node,
                        const std::shared_ptr<iface::storei::INotifyAttribute>& subscriber) {
  iface::storei::INotifyAttribute* const target = subscriber.get();
  std::shared_ptr<iface::storei::INotifyAttribute> removed;
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = std::find_if(node->subscribers.begin(), node->subscribers.end(),
                         [target](const auto& s) { return s.get() == target; });
  const bool found = it != node->subscribers.end();
  if (found) {
    // Equal addresses do not prove shared ownership. Neither pointer ordering before the other
    // means both use the same control block.
    lastUnsubscribeShared_ = !it->owner_before(subscriber) && !subscriber.owner_before(*it);
    // Moved out so that the last reference, if it is one, is dropped after the unlock; the
    // subscriber's destructor may then call the store.
    removed = std::move(*it);
    node->subscribers.erase(it);
  }
  // The subscription is gone whatever happens to its journal record, and the
  // wait below always runs: no callback may follow the return.
  try {
    wshost::Journal::instance().record(
        "store", "unsubscribe",
        {wshost::field("node", node->path), wshost::field("subscriber", subscriberId(target)),
         wshost::field("found", found)});
  } catch (...) {
  }
  if (found) subscriberIds_.erase(target);
  // A callback may unsubscribe its own subscriber. Waiting on the delivery thread would never end,
  // since inFlight_ is cleared only after that callback returns.
  if (std::this_thread::get_id() != threadId_) {
    idle_.wait(lock, [this, target] { return inFlight_ != target; });
  }
  lock.unlock();
  removed.reset();
}

void Store::registerClient(std::string name) {
  const std::lock_guard<std::mutex> guard(mutex_);
  wshost::Journal::instance().record("store", "RegisterPersistClient",
                                     {wshost::field("name", name)});
  // There is one client at a time; a second registration replaces the first. The name changes only
  // once the record has been made.
  client_ = std::move(name);
}

void Store::unregisterClient() {
  const std::lock_guard<std::mutex> guard(mutex_);
  wshost::Journal::instance().record("store", "UnregisterPersistClient");
  client_.reset();
}

void Store::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Must not be called from a callback: delivering_ is true there and would never become false.
  idle_.wait(lock, [this] { return queue_.empty() && !delivering_; });
}

void Store::failNextRead(std::int32_t id) {
  const std::lock_guard<std::mutex> guard(mutex_);
  failingReads_.insert(id);
}

int Store::subscriptionCount() {
  const std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(settingsNode()->subscribers.size());
}

bool Store::lastUnsubscribeShared() {
  const std::lock_guard<std::mutex> guard(mutex_);
  return lastUnsubscribeShared_;
}

std::optional<std::string> Store::registeredClient() {
  const std::lock_guard<std::mutex> guard(mutex_);
  return client_;
}

void Store::setAssignHook(std::function<void()> hook) {
  const std::lock_guard<std::mutex> guard(mutex_);
  assignHook_ = std::move(hook);
}

void Store::setSubscribeHook(std::function<void()> hook) {
  const std::lock_guard<std::mutex> guard(mutex_);
  subscribeHook_ = std::move(hook);
}

void Store::setReadHook(std::function<void(std::int32_t)> hook) {
  const std::lock_guard<std::mutex> guard(mutex_);
  readHook_ = std::move(hook);
}

void Store::runReadHook(std::int32_t id) {
  std::function<void(std::int32_t)> hook;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    // Copied under the lock and called outside it, so the hook may call the store, and replacing
    // it meanwhile does not destroy the one that is running.
    hook = readHook_;
  }
  if (hook) hook(id);
}

void Store::runAssignHook() {
  std::function<void()> hook;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    hook = assignHook_;
  }
  if (hook) hook();
}

void Store::reset() {
  waitIdle();
  // Declared before the guard and so destroyed after it: the dropped subscribers are released with
  // the mutex already free.
  std::vector<std::shared_ptr<iface::storei::INotifyAttribute>> dropped;
  const std::lock_guard<std::mutex> guard(mutex_);
  StoreNode* settings = settingsNode();
  dropped.swap(settings->subscribers);
  settings->attributes.clear();
  failingReads_.clear();
  client_.reset();
  subscriberIds_.clear();
  // Numbering starts over, so the next subscriber is 1 again in the journal.
  nextSubscriberId_ = 1;
  assignHook_ = nullptr;
  subscribeHook_ = nullptr;
  readHook_ = nullptr;
}

}  // namespace kiv::ctlrsvc::storelib
