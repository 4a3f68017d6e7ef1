// The store's node handle and change record, as the module sees them.
#include <stdexcept>
#include <utility>

#include "journal/journal.h"
#include "storelib/store.h"

namespace kiv::iface::storei {

NotifyAttributeData::NotifyAttributeData(std::int32_t id) : id_(id) {}

std::int32_t NotifyAttributeData::getId() const { return id_; }

}  // namespace kiv::iface::storei

namespace kiv::ctlrsvc::storelib {
namespace {

using wshost::field;

// A default-constructed or released handle holds null; the check turns its use into an exception
// instead of a null dereference.
StoreNode* require(StoreNode* node) {
  if (node == nullptr) throw std::logic_error("store: the handle refers to no node");
  return node;
}

// Gives 0 for a missing attribute and for text that is not wholly a number in the 32-bit range, so
// the caller cannot tell these from a stored 0.
std::int32_t asInt(const std::optional<StoredValue>& value) {
  if (!value) return 0;
  switch (value->kind) {
    case StoredValue::Kind::Integer:
      return value->integer;
    case StoredValue::Kind::Boolean:
      return value->boolean ? 1 : 0;
    case StoredValue::Kind::Text:
      break;
  }
  const std::string& text = value->text;
  try {
    std::size_t used = 0;
    const long long parsed = std::stoll(text, &used);
    // stoll stops at the first character it cannot use: '42x' parses as 42 with used at 2 of 3,
    // and gives 0. '3000000000' parses whole but is out of range, and gives 0 too. Empty text
    // makes stoll throw, which ends in the same 0.
    if (used == text.size() && parsed >= INT32_MIN && parsed <= INT32_MAX) {
      return static_cast<std::int32_t>(parsed);
    }
  } catch (const std::exception&) {
  }
  return 0;
}

// Text is judged by being empty or not, without parsing: the text '0' is true here, while asInt
// makes 0 of it.
bool asBool(const std::optional<StoredValue>& value) {
  if (!value) return false;
  switch (value->kind) {
    case StoredValue::Kind::Integer:
      return value->integer != 0;
    case StoredValue::Kind::Boolean:
      return value->boolean;
    case StoredValue::Kind::Text:
      break;
  }
  return !value->text.empty();
}

std::string asString(const std::optional<StoredValue>& value) {
  if (!value) return {};
  switch (value->kind) {
    case StoredValue::Kind::Integer:
      return std::to_string(value->integer);
    case StoredValue::Kind::Boolean:
      return value->boolean ? "true" : "false";
    case StoredValue::Kind::Text:
      break;
  }
  return value->text;
}

// Reads, journals the result or the failure, and passes the failure on.
template <typename Convert>
auto readAttribute(StoreNode* node, std::int32_t id, std::int32_t index, const char* op,
                   Convert convert) {
  // The hook, the index check and the null check all stand inside the try, so a failure in any of
  // them is journaled under the same operation name. The hook comes first and runs even for a read
  // that is then refused.
  try {
    Store::instance().runReadHook(id);
    if (index != 0) throw std::out_of_range("store: no index " + std::to_string(index));
    // The store hands out a copy, so the conversion and the journal record run without the store's
    // lock.
    auto result = convert(Store::instance().read(require(node), id, op));
    wshost::Journal::instance().record(
        "store", op, {field("id", id), field("index", index), field("value", result)});
    return result;
  } catch (const std::exception& e) {
    wshost::Journal::instance().record(
        "store", op, {field("id", id), field("index", index), field("error", e.what())});
    // Rethrows the original exception with its own type, not a copy cut down to std::exception.
    throw;
  }
}

}  // namespace

Resource::Resource() : node_(nullptr) {}
Resource::~Resource() = default;
// A copy refers to the same node; the node itself belongs to the store's tree, so no handle frees
// it.
Resource::Resource(const Resource& other) = default;
Resource& Resource::operator=(const Resource& other) = default;

Resource Resource::getRoot() {
  wshost::Journal::instance().record("store", "getRoot");
  Resource root;
  root.node_ = Store::instance().root();
  return root;
}

Resource Resource::getChild(std::int32_t id, std::int32_t index) const {
  // Recorded before the lookup, so the journal shows the attempt even when the handle is null or
  // the child does not exist.
  wshost::Journal::instance().record("store", "getChild", {field("id", id), field("index", index)});
  Resource child;
  child.node_ = Store::instance().child(require(node_), id, index);
  return child;
}

void Resource::assign(const Resource& node) {
  // require runs before node_ is changed: assigning from an empty handle throws and leaves this
  // one as it was.
  wshost::Journal::instance().record("store", "assign", {field("node", require(node.node_)->path)});
  node_ = node.node_;
  Store::instance().runAssignHook();
}

void Resource::release() {
  // Releasing an empty handle is allowed and journals an empty path, the same as for the root.
  // Only the handle is cleared; subscriptions on the node stay.
  wshost::Journal::instance().record(
      "store", "release", {field("node", node_ != nullptr ? node_->path : std::string())});
  node_ = nullptr;
}

IntAttribute Resource::getInt(std::int32_t id, std::int32_t index) const {
  const std::int32_t value = readAttribute(node_, id, index, "getInt", asInt);
  // The number is given twice, as a value and as decimal text; a missing attribute comes out as 0
  // and '0'.
  return IntAttribute{0, 0, value, std::to_string(value)};
}

bool Resource::getBool(std::int32_t id, std::int32_t index) const {
  return readAttribute(node_, id, index, "getBool", asBool);
}

std::string Resource::getString(std::int32_t id, std::int32_t index) const {
  return readAttribute(node_, id, index, "getString", asString);
}

// The client name belongs to the whole store, so no node is needed.
void Resource::RegisterPersistClient(std::string name) {
  Store::instance().registerClient(std::move(name));
}

void Resource::UnregisterPersistClient() { Store::instance().unregisterClient(); }

void Resource::subscribeAttributeChanged(
    std::shared_ptr<iface::storei::INotifyAttribute> subscriber) {
  // The node shares ownership of the subscriber until it is unsubscribed or the store is reset.
  Store::instance().subscribe(require(node_), std::move(subscriber));
}

// The by-value form is the platform header's.
// NOLINTBEGIN(performance-unnecessary-value-param)
void Resource::unsubscribeAttributeChanged(
    std::shared_ptr<iface::storei::INotifyAttribute> subscriber) {
  // Needs the node, so it must come before release(). The call can block until a running callback
  // of this subscriber has returned.
  Store::instance().unsubscribe(require(node_), subscriber);
}
// NOLINTEND(performance-unnecessary-value-param)

}  // namespace kiv::ctlrsvc::storelib
