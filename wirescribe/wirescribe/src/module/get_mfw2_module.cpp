/*
 * Reports a failed module build once, then looks up the name.
 */
#include "module/get_mfw2_module.h"

#include "module/module_instance.h"

kiv::iface::mfw2::IModule* GetMfw2Module(const std::string& name) {
  kiv::reportMissingModuleOnce();
  return kiv::iface::mfw2::Module::GetModule(name);
}
