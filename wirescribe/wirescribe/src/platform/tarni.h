// Security service of the controller host: clients and their firewall rules.
//
// Every object passes as a shared reference; the service keeps its own share
// of what it hands out. Safe for concurrent use. Operations that hand out an
// object may yield an empty reference, and callers test for it; no result is
// otherwise a sign of failure: a failure comes only as an exception (such as
// std::bad_alloc), which the service lets pass to its caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/export.h"

#if defined(TARNI_BUILDING)
#define TARNI_API WS_EXPORT
#else
#define TARNI_API WS_IMPORT
#endif

namespace kiv::iface::tarni {

// Opens and closes the numbered firewall rules of one client.
class IFirewallControl {
 public:
  IFirewallControl() = default;
  IFirewallControl(const IFirewallControl&) = delete;
  IFirewallControl& operator=(const IFirewallControl&) = delete;
  virtual ~IFirewallControl() = default;

  // Opens the firewall rule numbered `rule` for this client; opening a rule
  // that is open already changes nothing. Returns nothing to look at.
  virtual void openRule(std::int32_t rule) = 0;
  // Closes the rule numbered `rule`; closing a rule that is not open changes
  // nothing. Returns nothing to look at.
  virtual void closeRule(std::int32_t rule) = 0;
};

// One client of the security service.
class ITarnClient {
 public:
  ITarnClient() = default;
  ITarnClient(const ITarnClient&) = delete;
  ITarnClient& operator=(const ITarnClient&) = delete;
  virtual ~ITarnClient() = default;

  // The client's firewall control, or an empty reference when the client has
  // none.
  virtual std::shared_ptr<IFirewallControl> getFirewallControl() = 0;
  // Ends the client at the service. The object, and a firewall control it
  // handed out, stay safe to release.
  virtual void closeClient() = 0;
};

// The service itself.
class TARNI_API ITarn {
 public:
  ITarn() = default;
  ITarn(const ITarn&) = delete;
  ITarn& operator=(const ITarn&) = delete;
  virtual ~ITarn();

  // A client named `name`, or an empty reference when the service gives it
  // none. A client stays usable after the service reference that made it has
  // been released.
  virtual std::shared_ptr<ITarnClient> openClient(const std::string& name) = 0;

  // A reference to the service, or an empty reference when the service is not
  // available.
  static std::shared_ptr<ITarn> Connect();
};

}  // namespace kiv::iface::tarni
