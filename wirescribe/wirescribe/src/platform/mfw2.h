// Module-lifecycle framework of the controller host.
//
// A module derives from kiv::iface::mfw2::Module, names itself through the base
// constructor and is then driven by the framework through the virtual lifecycle
// operations below, one at a time, each on the framework's own thread. A module
// tells the framework that a step is done by calling the matching
// confirmation, from inside the operation.
//
// An operation may throw: the framework catches whatever leaves it, takes the
// step as not confirmed (even if the confirmation was called before the
// throw), and goes on driving the module. An exception out of the constructor
// or the destructor is not caught by the framework.
#pragma once

#include <string>

#include "platform/export.h"

#if defined(MFW2_BUILDING)
#define MFW2_API WS_EXPORT
#else
#define MFW2_API WS_IMPORT
#endif

namespace kiv::iface::mfw2 {

// The framework's handle on a module, as hosts see it. Modules never
// dereference it.
class IModule;

class MFW2_API Module {
 public:
  // From here on the framework knows the module by `name` and can run its
  // lifecycle operations. A later module of the same name replaces it in the
  // registry.
  explicit Module(const std::string& name);
  // Removes the module from the registry.
  virtual ~Module();

  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Lifecycle operations in slot order. The base implementations confirm
  // their step and do nothing else; an override that does not confirm leaves
  // its step unconfirmed.
  virtual void initModule();
  virtual void infraRegisterModule();
  virtual void registerModule();
  virtual void connectModule();
  virtual void recoverInternalModule();
  virtual void recoverSynchronizeModule();
  virtual void recoverCleanupModule();
  virtual void startupExternalModule();
  virtual void prepareModule();
  virtual void startModule();
  virtual void stopModule();
  virtual void infraStopModule();
  virtual void disconnectModule();
  virtual void terminateModule();

  // Tell the framework that the step of the same name is done. REQUIRES: called
  // from inside that step's operation; a confirmation at any other time is
  // recorded but confirms nothing.
  void confirmRegisterModule();
  void confirmConnectModule();
  void confirmPrepareModule();
  void confirmStopModule();
  void confirmDisconnectModule();
  void confirmTerminateModule();

  // The framework's handle on the module registered under `name`, or null
  // when no module has that name.
  static IModule* GetModule(const std::string& name);

 private:
  struct State;
  State* state_;
};

}  // namespace kiv::iface::mfw2
