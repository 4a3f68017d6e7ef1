// kiv::Wirescribe, the module's one controller: turns the framework's
// lifecycle calls into store reads, firewall rules and engine starts and stops,
// and keeps the running engine in step with the store through its listener.
//
// Lifecycle calls arrive on the framework's thread, change notifications on the
// store's. Both take `lock` around everything that touches the setting fields,
// the settings handle or the engine, and neither holds it while it ends a
// subscription, since the store waits there for a callback in flight.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/storelib.h"
#include "platform/tarni.h"

namespace kiv {

class Wirescribe final {
 public:
  class RemHelper;

  Wirescribe();
  ~Wirescribe();
  Wirescribe(const Wirescribe&) = delete;
  Wirescribe& operator=(const Wirescribe&) = delete;

  // Lifecycle operations, in the framework's order: register, connect,
  // prepare, stop, disconnect, terminate.
  virtual void registerModule();
  virtual void connectModule();
  virtual void disconnectModule();
  virtual void prepareModule();
  virtual void stopModule();
  virtual void terminateModule();

  // Copies the four settings from the settings node into the fields.
  // REQUIRES: `settings` refers to the settings node; `lock` is held.
  void readSettings();
  // Traces the settings, hands the engine its arguments and starts it.
  // REQUIRES: `lock` is held.
  void startWithSettings();
  // Stops the engine and checks the code its run ended with.
  // REQUIRES: `lock` is held.
  void stop();
  // Reports a non-zero engine code as a fatal event.
  void CheckErrorCode(int code);

 private:
  std::shared_ptr<RemHelper> makeListener();
  void endSubscription();

  std::string hostname;
  bool mlLogging;
  std::int32_t portId;
  std::string directory;
  ctlrsvc::storelib::Resource settings;
  std::shared_ptr<RemHelper> remHelper;
  std::shared_ptr<iface::tarni::ITarnClient> securityClient;
  std::shared_ptr<iface::tarni::IFirewallControl> firewallControl;
  std::mutex lock;
};

}  // namespace kiv
