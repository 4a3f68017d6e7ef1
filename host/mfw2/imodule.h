// How a host drives a module through the lifecycle framework stand-in.
#pragma once

#include <optional>
#include <string>

#include "platform/mfw2.h"

namespace kiv::iface::mfw2 {

// The fourteen lifecycle operations, in the framework's slot order.
enum class Step {
  initModule,
  infraRegisterModule,
  registerModule,
  connectModule,
  recoverInternalModule,
  recoverSynchronizeModule,
  recoverCleanupModule,
  startupExternalModule,
  prepareModule,
  startModule,
  stopModule,
  infraStopModule,
  disconnectModule,
  terminateModule,
};

inline constexpr int kStepCount = 14;

MFW2_API const char* stepName(Step step);
MFW2_API std::optional<Step> stepFromName(const std::string& name);

struct StepOutcome {
  bool confirmed = false;
  // The exception's message when the operation threw; empty otherwise.
  std::string error;
  bool threw = false;
};

class MFW2_API IModule {
 public:
  IModule() = default;
  ~IModule() = default;
  IModule(const IModule&) = delete;
  IModule& operator=(const IModule&) = delete;

  // Runs one lifecycle operation on the module, on the calling thread, and
  // tells whether the module confirmed it. An operation that throws is not
  // confirmed; the exception stops there and the host goes on.
  StepOutcome run(Step step);

 private:
  friend class Module;
  Module* module_ = nullptr;
  std::string name_;
  std::optional<Step> running_;
  bool confirmed_ = false;
};

// The type of the module library's export.
using GetMfw2ModuleFunction = IModule* (*)(const std::string& name);

}  // namespace kiv::iface::mfw2
