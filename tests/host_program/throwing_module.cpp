// A stand-in module library that throws while it is being loaded: from its
// static initialisation (THROW_IN_INITIALISATION) or from its export.
#include <stdexcept>
#include <string>

namespace kiv::iface::mfw2 {
class IModule;
}

#if defined(_WIN32)
#define THROWING_EXPORT __declspec(dllexport)
#else
#define THROWING_EXPORT __attribute__((visibility("default")))
#endif

#if defined(THROW_IN_INITIALISATION)
namespace {
struct ThrowsWhenBuilt {
  ThrowsWhenBuilt() { throw std::runtime_error("static initialisation failed"); }
};
const ThrowsWhenBuilt instance;
}  // namespace
#endif

extern "C" THROWING_EXPORT kiv::iface::mfw2::IModule* GetMfw2Module(const std::string& name) {
  throw std::runtime_error("GetMfw2Module failed for " + name);
}
