// A build that fails (for lack of memory) leaves no module registered, so the
// host's GetMfw2Module finds none and says so once; an exception out of the
// library's initialisation would end the host's process instead.
#include "module/module_instance.h"

#include <atomic>
#include <new>

#include "module/module.h"
#include "trace/report.h"

namespace {

// Set at load when the build failed; cleared by the one report. Constant
// initialised, so it is ready before any dynamic initialisation runs.
std::atomic<bool> missingUnreported{false};

class Instance {
 public:
  Instance() noexcept {
    try {
      module = new (storage) kiv::Module();
    } catch (...) {
      module = nullptr;
      missingUnreported.store(true);
    }
  }
  ~Instance() {
    if (module != nullptr) module->~Module();
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

 private:
  alignas(kiv::Module) unsigned char storage[sizeof(kiv::Module)];
  kiv::Module* module = nullptr;
};

Instance instance;

}  // namespace

void kiv::reportMissingModuleOnce() noexcept {
  if (!missingUnreported.exchange(false)) return;
  try {
    WS_FATAL("GetMfw2Module", "Failed to construct the WIRESCRIBE Module");
  } catch (...) {
    // The host still gets the framework's answer; the report is lost.
  }
}
