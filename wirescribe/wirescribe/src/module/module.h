// kiv::Module, what the lifecycle framework sees of the library: six hooks that
// trace, pass the call on to the controller and confirm the step. Every other
// lifecycle operation is the framework base's own.
#pragma once

#include <memory>

#include "platform/mfw2.h"
#include "wirescribe/wirescribe.h"

namespace kiv {

inline constexpr const char* kModuleName = "WIRESCRIBE Module";

class Module final : public iface::mfw2::Module {
 public:
  Module();
  ~Module() override;

  // Confirm only once the controller operation has returned; whatever it
  // throws passes on to the framework unconfirmed.
  void registerModule() override;
  void connectModule() override;
  void prepareModule() override;
  void stopModule() override;
  void disconnectModule() override;
  void terminateModule() override;

 private:
  // A shared reference, the form hosts of the module expect; the module is
  // its only owner.
  std::shared_ptr<Wirescribe> controller;
};

}  // namespace kiv
