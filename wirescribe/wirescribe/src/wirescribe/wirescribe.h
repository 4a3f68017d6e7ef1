// kiv::Wirescribe, the module's one controller: turns the framework's
// lifecycle calls into store reads, firewall rules and engine starts and stops,
// and keeps the running engine in step with the store through its listener.
//
// Lifecycle calls arrive on the framework's thread, change notifications on the
// store's. Both take `lock` around everything that touches the setting fields,
// the settings handle or the engine, and neither holds it while it ends a
// subscription, since the store waits there for a callback in flight. At
// unload, closeForUnload turns later callbacks away and waits a bounded time
// for the one at work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  // prepare, stop, disconnect, terminate. Virtual, in this slot order, because
  // hosts of the module rely on the controller's layout; nothing overrides
  // them.
  virtual void registerModule();
  virtual void connectModule();
  virtual void disconnectModule();
  virtual void prepareModule();
  virtual void stopModule();
  virtual void terminateModule();

  // Called at unload, before the controller is destroyed: from now on a
  // change callback leaves without touching the settings or the engine. Waits
  // at most kUnloadWait for a callback that is still at work; false, after a
  // fatal event, when one still is, and the controller must then be kept.
  bool closeForUnload() noexcept;

  static constexpr std::chrono::seconds kUnloadWait{5};

 private:
  // Copies the four settings from the settings node into the fields.
  // REQUIRES: `settings` refers to the settings node; `lock` is held.
  void readSettings();
  // Traces the settings, hands the engine its arguments and starts it.
  // REQUIRES: `lock` is held.
  void startWithSettings();
  // Stops the engine and checks the code its run ended with.
  // REQUIRES: `lock` is held.
  void stop();
  // Reports a non-zero engine code as a fatal event; reads no field.
  void CheckErrorCode(int code);

  std::shared_ptr<RemHelper> makeListener();
  void endSubscription();

  // A change callback counts itself in before it touches anything and out
  // when it has released `lock`. False once the unload has begun.
  bool enterCallback();
  void leaveCallback();

  // State below is protected by `lock`: the lifecycle operations and the
  // listener's callback both read and write it.
  std::string hostname;
  bool mlLogging;
  std::int32_t portId;
  std::string directory;
  ctlrsvc::storelib::Resource settings;
  // True from a WirescribeCore_Start that returned 0 until the next stop.
  bool engineStarted = false;

  // State below is touched by the lifecycle operations only, on the
  // framework's thread; the callback never reaches it.
  std::shared_ptr<RemHelper> remHelper;
  std::shared_ptr<iface::tarni::ITarnClient> securityClient;
  std::shared_ptr<iface::tarni::IFirewallControl> firewallControl;

  std::mutex lock;

  // State below is protected by `activity`; `unloading` is also read without
  // it, by the callback between its steps.
  std::mutex activity;
  std::condition_variable callbacksDone;
  int callbacksRunning = 0;
  std::atomic<bool> unloading{false};
};

}  // namespace kiv
