#include "module/get_mfw2_module.h"

kiv::iface::mfw2::IModule* GetMfw2Module(const std::string& name) {
  return kiv::iface::mfw2::Module::GetModule(name);
}
