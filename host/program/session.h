// One run of the module inside the stand-in host: the loaded library, the
// lifecycle steps it was driven through and whether each was confirmed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "loader/module_library.h"
#include "mfw2/imodule.h"
#include "program/scenario.h"
#include "program/transcript.h"

namespace wshost::program {

inline constexpr const char* kModuleName = "WIRESCRIBE Module";

class Session {
 public:
  // `transcript` may be null (--quiet).
  Session(std::string defaultModule, Transcript* transcript);
  ~Session();

  // Loads the library and asks it for the module; throws BadInput when it is
  // not a regular file, cannot be loaded, lacks GetMfw2Module, throws while
  // loading or does not provide the module.
  void load(const std::string& path);
  void unload();
  bool loaded() const { return library_ != nullptr; }

  // Runs one step; an unconfirmed step is remembered for the exit status.
  void runStep(kiv::iface::mfw2::Step step);
  void runSteps(const std::vector<kiv::iface::mfw2::Step>& steps);

  // Runs one scenario command; returns once its effects have been handled.
  void execute(const Command& command);

  bool allConfirmed() const { return allConfirmed_; }

 private:
  std::string defaultModule_;
  Transcript* transcript_;
  std::unique_ptr<ModuleLibrary> library_;
  kiv::iface::mfw2::IModule* module_ = nullptr;
  bool allConfirmed_ = true;
};

// Loads and unloads each library once, before anything else runs, so that a
// bad path is reported before anything is started. Throws BadInput.
void probeModule(const std::string& path);

}  // namespace wshost::program
