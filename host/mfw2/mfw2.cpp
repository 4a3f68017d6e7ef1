// Lifecycle framework stand-in: the module base, a registry of modules by
// name and the IModule handle through which hosts run lifecycle steps. Every
// call and confirmation goes to the journal.
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "journal/journal.h"
#include "mfw2/imodule.h"

namespace kiv::iface::mfw2 {
namespace {

// Indexed by the value of Step, so the order must match the enum: entry 9 is startModule, as
// Step::startModule is 9. A name left out would still compile and leave a null pointer at the end,
// which stepFromName would then compare against.
constexpr const char* kStepNames[kStepCount] = {
    "initModule",
    "infraRegisterModule",
    "registerModule",
    "connectModule",
    "recoverInternalModule",
    "recoverSynchronizeModule",
    "recoverCleanupModule",
    "startupExternalModule",
    "prepareModule",
    "startModule",
    "stopModule",
    "infraStopModule",
    "disconnectModule",
    "terminateModule",
};

// The map only points at the handles, which live in their modules' State; the mutex guards the
// map, not the fields of a handle.
struct Registry {
  std::mutex mutex;
  std::map<std::string, IModule*> modules;
};

// Allocated once and not deleted, so a module that is a static object can still take itself out in
// its destructor, whatever the order of static destruction.
Registry& registry() {
  static Registry* const instance = new Registry();
  return *instance;
}

// A new Step needs a case here: there is no default, so a value that matches none returns quietly
// and run reports it as not confirmed.
void dispatch(Module& module, Step step) {
  switch (step) {
    case Step::initModule:
      return module.initModule();
    case Step::infraRegisterModule:
      return module.infraRegisterModule();
    case Step::registerModule:
      return module.registerModule();
    case Step::connectModule:
      return module.connectModule();
    case Step::recoverInternalModule:
      return module.recoverInternalModule();
    case Step::recoverSynchronizeModule:
      return module.recoverSynchronizeModule();
    case Step::recoverCleanupModule:
      return module.recoverCleanupModule();
    case Step::startupExternalModule:
      return module.startupExternalModule();
    case Step::prepareModule:
      return module.prepareModule();
    case Step::startModule:
      return module.startModule();
    case Step::stopModule:
      return module.stopModule();
    case Step::infraStopModule:
      return module.infraStopModule();
    case Step::disconnectModule:
      return module.disconnectModule();
    case Step::terminateModule:
      return module.terminateModule();
  }
}

}  // namespace

// The index is not range-checked: `step` must be one of the enumerators.
const char* stepName(Step step) { return kStepNames[static_cast<int>(step)]; }

// The match is exact and case-sensitive: "startModule" is found at i = 9, while "StartModule" or
// an empty name gives nullopt.
std::optional<Step> stepFromName(const std::string& name) {
  for (int i = 0; i < kStepCount; ++i) {
    if (name == kStepNames[i]) return static_cast<Step>(i);
  }
  return std::nullopt;
}

struct Module::State {
  IModule handle;
};

// Nothing leaves run: a failure to journal loses that record only, and an
// exception whose message cannot be copied is reported without it.
StepOutcome IModule::run(Step step) {
  StepOutcome outcome;
  // Set before dispatch, because confirmStep counts a confirmation only for the running step.
  // Clearing confirmed_ keeps an earlier run's answer from carrying over.
  running_ = step;
  confirmed_ = false;
  try {
    wshost::Journal::instance().record("mfw2", "call", {wshost::field("step", stepName(step))});
    dispatch(*module_, step);
  } catch (const std::exception& e) {
    outcome.threw = true;
    try {
      outcome.error = e.what();
    } catch (...) {
    }
  } catch (...) {
    outcome.threw = true;
  }
  if (outcome.threw) {
    try {
      // The text is empty for an exception not derived from std::exception, for an empty what()
      // and for a message that could not be copied.
      if (outcome.error.empty()) outcome.error = "unknown exception";
      wshost::Journal::instance().record(
          "mfw2", "error",
          {wshost::field("step", stepName(step)), wshost::field("what", outcome.error)});
    } catch (...) {
    }
  }
  // A step that confirms and then throws counts as not confirmed.
  outcome.confirmed = confirmed_ && !outcome.threw;
  // From here on a late confirmation is still journaled but no longer counted.
  running_.reset();
  return outcome;
}

Module::Module(const std::string& name) {
  // The unique_ptr frees the state if registering throws; it is released only once nothing more
  // can fail.
  auto state = std::make_unique<State>();
  state->handle.module_ = this;
  state->handle.name_ = name;
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.mutex);
  // A later module of the same name takes over the entry.
  r.modules[name] = &state->handle;
  state_ = state.release();
}

Module::~Module() {
  {
    Registry& r = registry();
    const std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.modules.find(state_->handle.name_);
    // Erases only its own entry: if B registered under A's name, destroying A must leave B's
    // handle in place.
    if (it != r.modules.end() && it->second == &state_->handle) r.modules.erase(it);
  }
  delete state_;
}

// The handle is borrowed: it is valid only until its module is destroyed. An unknown name gives
// null.
IModule* Module::GetModule(const std::string& name) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.modules.find(name);
  return it != r.modules.end() ? it->second : nullptr;
}

namespace {

void confirmStep(Step step, bool& confirmed, const std::optional<Step>& running) {
  wshost::Journal::instance().record("mfw2", "confirm", {wshost::field("step", stepName(step))});
  if (running == step) confirmed = true;
}

}  // namespace

// A macro because IModule's fields are private and open only to Module: it expands inside Module's
// members, which may pass them on to the free function.
#define WS_CONFIRM(step) confirmStep(step, state_->handle.confirmed_, state_->handle.running_)

// Confirming another step than the running one, such as confirmStopModule during startModule, is
// journaled but leaves confirmed_ false.
void Module::confirmRegisterModule() { WS_CONFIRM(Step::registerModule); }
void Module::confirmConnectModule() { WS_CONFIRM(Step::connectModule); }
void Module::confirmPrepareModule() { WS_CONFIRM(Step::prepareModule); }
void Module::confirmStopModule() { WS_CONFIRM(Step::stopModule); }
void Module::confirmDisconnectModule() { WS_CONFIRM(Step::disconnectModule); }
void Module::confirmTerminateModule() { WS_CONFIRM(Step::terminateModule); }

// The base's own operations confirm their step and do nothing else.
void Module::initModule() { WS_CONFIRM(Step::initModule); }
void Module::infraRegisterModule() { WS_CONFIRM(Step::infraRegisterModule); }
void Module::registerModule() { WS_CONFIRM(Step::registerModule); }
void Module::connectModule() { WS_CONFIRM(Step::connectModule); }
void Module::recoverInternalModule() { WS_CONFIRM(Step::recoverInternalModule); }
void Module::recoverSynchronizeModule() { WS_CONFIRM(Step::recoverSynchronizeModule); }
void Module::recoverCleanupModule() { WS_CONFIRM(Step::recoverCleanupModule); }
void Module::startupExternalModule() { WS_CONFIRM(Step::startupExternalModule); }
void Module::prepareModule() { WS_CONFIRM(Step::prepareModule); }
void Module::startModule() { WS_CONFIRM(Step::startModule); }
void Module::stopModule() { WS_CONFIRM(Step::stopModule); }
void Module::infraStopModule() { WS_CONFIRM(Step::infraStopModule); }
void Module::disconnectModule() { WS_CONFIRM(Step::disconnectModule); }
void Module::terminateModule() { WS_CONFIRM(Step::terminateModule); }

#undef WS_CONFIRM

}  // namespace kiv::iface::mfw2
