// Attribute store of the controller host: a tree of nodes holding typed
// attributes, with change notification.
//
// Handles are cheap values that refer to nodes of the store; the store is safe
// for concurrent use. Change callbacks arrive on the store's own thread. Every
// operation reports failure only by throwing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/export.h"

#if defined(STORELIB_BUILDING)
#define STORELIB_API WS_EXPORT
#else
#define STORELIB_API WS_IMPORT
#endif

namespace kiv::iface::storei {

// The store's record of one change notification.
class STORELIB_API NotifyAttributeData {
 public:
  explicit NotifyAttributeData(std::int32_t id);

  // The id of the attribute that changed.
  std::int32_t getId() const;

 private:
  std::int32_t id_;
};

// Subscriber to attribute changes on one node.
class INotifyAttribute {
 public:
  INotifyAttribute() = default;
  INotifyAttribute(const INotifyAttribute&) = delete;
  INotifyAttribute& operator=(const INotifyAttribute&) = delete;

  // Called once per change of an attribute of the subscribed node, on the
  // store's thread. May read through that node before it returns; whatever it
  // throws is caught by the store.
  virtual void onAttributeChanged(NotifyAttributeData& data) = 0;
  virtual ~INotifyAttribute() = default;
};

}  // namespace kiv::iface::storei

namespace kiv::ctlrsvc::storelib {

struct StoreNode;

// Result of an integer read. Only `value` carries the attribute.
struct IntAttribute {
  std::int32_t type;
  std::int32_t flags;
  std::int32_t value;
  std::string text;
};

class STORELIB_API Resource {
 public:
  // An empty handle; not used before assign.
  Resource();
  // Leaves handles assigned from this one valid.
  ~Resource();
  Resource(const Resource& other);
  Resource& operator=(const Resource& other);

  // The root node of the store.
  static Resource getRoot();
  // The child node `id` at `index`. REQUIRES: this handle refers to a node.
  Resource getChild(std::int32_t id, std::int32_t index) const;
  // From now on this handle refers to the node that `node` refers to.
  void assign(const Resource& node);
  // Drops the node; next comes assign or the destructor.
  void release();

  // Reads of the attribute `id` at `index` of this node. An attribute without
  // a value reads as 0, false or "".
  IntAttribute getInt(std::int32_t id, std::int32_t index) const;
  bool getBool(std::int32_t id, std::int32_t index) const;
  std::string getString(std::int32_t id, std::int32_t index) const;

  // Makes the caller known to the store as client `name`, and undoes that.
  static void RegisterPersistClient(std::string name);
  static void UnregisterPersistClient();

  // From now on each change of an attribute of this node calls the
  // subscriber. The store's references never own the subscriber.
  void subscribeAttributeChanged(std::shared_ptr<iface::storei::INotifyAttribute> subscriber);
  // Ends the subscription of the object `subscriber` points to, whatever its
  // reference count. Once it returns no further callback reaches that object:
  // a callback in flight on the store's thread has finished, unless the call
  // comes from inside that callback.
  void unsubscribeAttributeChanged(std::shared_ptr<iface::storei::INotifyAttribute> subscriber);

 private:
  StoreNode* node_;
};

}  // namespace kiv::ctlrsvc::storelib
