// Loads a module library the way the controller host does (dlopen on Linux,
// LoadLibrary on Windows) and calls its export GetMfw2Module. Loading,
// unloading and each call of the export go to the journal.
#pragma once

#include <memory>
#include <string>

#include "mfw2/imodule.h"
#include "platform/export.h"

#if defined(WSHOST_LOADER_BUILDING)
#define WSHOST_LOADER_API WS_EXPORT
#else
#define WSHOST_LOADER_API WS_IMPORT
#endif

namespace wshost {

class WSHOST_LOADER_API ModuleLibrary {
 public:
  // The loaded library, or null with `error` set when it cannot be loaded or
  // lacks GetMfw2Module.
  static std::unique_ptr<ModuleLibrary> open(const std::string& path, std::string& error);

  // Unloads the library: its static objects are destroyed.
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  // Calls the export with `name` and returns its answer unchanged.
  kiv::iface::mfw2::IModule* getModule(const std::string& name);

  const std::string& path() const { return path_; }

 private:
  ModuleLibrary(std::string path, void* handle, kiv::iface::mfw2::GetMfw2ModuleFunction entry);

  std::string path_;
  void* handle_;
  kiv::iface::mfw2::GetMfw2ModuleFunction entry_;
};

// The module library built beside the running executable.
WSHOST_LOADER_API std::string defaultModulePath();

}  // namespace wshost
