// The library's one module object: built at load in the library's static
// storage, destroyed at unload. A build that fails (for lack of memory) leaves
// no module registered, so the host's GetMfw2Module finds none; an exception
// out of the library's initialisation would end the host's process instead.
#include <new>

#include "module/module.h"

namespace {

class Instance {
 public:
  Instance() noexcept {
    try {
      module = new (storage) kiv::Module();
    } catch (...) {
      module = nullptr;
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
