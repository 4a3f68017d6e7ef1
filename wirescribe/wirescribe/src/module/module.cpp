#include "module/module.h"

#include <memory>
#include <new>
#include <string>

#include "trace/report.h"

namespace kiv {

Module::Module() : iface::mfw2::Module(std::string(kModuleName)), controller(new Wirescribe()) {}

namespace {

using ControllerReference = std::shared_ptr<Wirescribe>;

// One reference to the controller that nothing ever releases.
void keepForever(const ControllerReference& controller) noexcept {
  alignas(ControllerReference) static unsigned char storage[sizeof(ControllerReference)];
  new (storage) ControllerReference(controller);
}

}  // namespace

// A controller whose change callback is still at work when the wait ends is
// kept alive, never destroyed: the store's thread is still using it.
Module::~Module() {
  if (!controller->closeForUnload()) keepForever(controller);
  controller.reset();
}

void Module::registerModule() {
  WS_TRACE_FIXED("kiv::Module::registerModule", "registerModule");
  controller->registerModule();
  confirmRegisterModule();
}

void Module::connectModule() {
  WS_TRACE_FIXED("kiv::Module::connectModule", "connectModule");
  controller->connectModule();
  confirmConnectModule();
}

void Module::prepareModule() {
  WS_TRACE_FIXED("kiv::Module::prepareModule", "prepareModule");
  controller->prepareModule();
  confirmPrepareModule();
}

void Module::stopModule() {
  WS_TRACE_FIXED("kiv::Module::stopModule", "stopModule");
  controller->stopModule();
  confirmStopModule();
}

void Module::disconnectModule() {
  WS_TRACE_FIXED("kiv::Module::disconnectModule", "disconnectModule");
  controller->disconnectModule();
  confirmDisconnectModule();
}

void Module::terminateModule() {
  WS_TRACE_FIXED("kiv::Module::terminateModule", "terminateModule");
  controller->terminateModule();
  confirmTerminateModule();
}

}  // namespace kiv
