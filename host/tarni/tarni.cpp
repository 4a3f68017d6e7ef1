// Security service stand-in: clients with one firewall control each, and the
// open or closed state of every rule. Every call goes to the journal.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "journal/journal.h"
#include "tarni/tarni_control.h"

namespace {

using wshost::field;

// One mutex guards the three one-shot flags and the rule table. A flag set here stays pending
// until the matching call consumes it or reset() clears it.
struct State {
  std::mutex mutex;
  bool emptyService = false;
  bool emptyClient = false;
  bool emptyFirewallControl = false;
  std::map<std::int32_t, bool> rules;
};

// The instance is deliberately left undeleted, so a call arriving during static destruction still
// finds a live mutex and map.
State& state() {
  static State* const instance = new State();
  return *instance;
}

// Reads and clears one injected emptiness.
bool takeFlag(bool State::*flag) {
  // Testing and clearing happen under one lock, so two threads calling at once cannot both consume
  // the same injected emptiness. The lock is gone on return, and callers journal without holding
  // it.
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.mutex);
  const bool set = s.*flag;
  s.*flag = false;
  return set;
}

// These counts follow object lifetimes, not the settings in State, so reset() leaves them alone.
std::atomic<int> services{0};
std::atomic<int> clients{0};

class FirewallControl final : public kiv::iface::tarni::IFirewallControl {
 public:
  void openRule(std::int32_t rule) override { setRule("openRule", rule, true); }
  void closeRule(std::int32_t rule) override { setRule("closeRule", rule, false); }

 private:
  static void setRule(const char* op, std::int32_t rule, bool open) {
    State& s = state();
    const std::lock_guard<std::mutex> guard(s.mutex);
    // Journaling under the lock keeps the order of entries equal to the order of state changes. If
    // recording throws, the rule keeps its former state.
    wshost::Journal::instance().record("tarni", op, {field("rule", rule)});
    s.rules[rule] = open;
  }
};

class Client final : public kiv::iface::tarni::ITarnClient {
 public:
  // The control is made before the count rises. If that allocation throws, the destructor does not
  // run, and the count is still right.
  Client() : control_(std::make_shared<FirewallControl>()) { ++clients; }
  ~Client() override { --clients; }

  std::shared_ptr<kiv::iface::tarni::IFirewallControl> getFirewallControl() override {
    const bool empty = takeFlag(&State::emptyFirewallControl);
    wshost::Journal::instance().record("tarni", "getFirewallControl", {field("empty", empty)});
    if (empty) return nullptr;
    // Repeated calls hand out the same control, which may outlive its client because the reference
    // is shared.
    return control_;
  }

  // Closing is only journaled. The live count drops when the last reference to the client goes, so
  // a closed client that is still held counts as alive.
  void closeClient() override { wshost::Journal::instance().record("tarni", "closeClient"); }

 private:
  std::shared_ptr<FirewallControl> control_;
};

class Service final : public kiv::iface::tarni::ITarn {
 public:
  Service() { ++services; }
  ~Service() override { --services; }

  std::shared_ptr<kiv::iface::tarni::ITarnClient> openClient(const std::string& name) override {
    // The flag is taken first so that the entry can state the outcome; an empty result is
    // journaled too.
    const bool empty = takeFlag(&State::emptyClient);
    wshost::Journal::instance().record("tarni", "openClient",
                                       {field("name", name), field("empty", empty)});
    if (empty) return nullptr;
    return std::make_shared<Client>();
  }
};

}  // namespace

namespace kiv::iface::tarni {

ITarn::~ITarn() = default;

std::shared_ptr<ITarn> ITarn::Connect() {
  const bool empty = takeFlag(&State::emptyService);
  wshost::Journal::instance().record("tarni", "Connect", {field("empty", empty)});
  if (empty) return nullptr;
  return std::make_shared<Service>();
}

}  // namespace kiv::iface::tarni

namespace wshost::tarni {

void emptyServiceOnce() {
  const std::lock_guard<std::mutex> guard(state().mutex);
  state().emptyService = true;
}

void emptyClientOnce() {
  const std::lock_guard<std::mutex> guard(state().mutex);
  state().emptyClient = true;
}

void emptyFirewallControlOnce() {
  const std::lock_guard<std::mutex> guard(state().mutex);
  state().emptyFirewallControl = true;
}

bool ruleOpen(std::int32_t rule) {
  const std::lock_guard<std::mutex> guard(state().mutex);
  auto it = state().rules.find(rule);
  // A rule without an entry reads as closed, the same as one stored as false by closeRule.
  return it != state().rules.end() && it->second;
}

int liveServices() { return services.load(); }
int liveClients() { return clients.load(); }

void reset() {
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.mutex);
  s.emptyService = s.emptyClient = s.emptyFirewallControl = false;
  s.rules.clear();
}

}  // namespace wshost::tarni
