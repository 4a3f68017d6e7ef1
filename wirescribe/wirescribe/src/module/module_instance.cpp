// The library's one module object: built at load, destroyed at unload.
#include "module/module.h"

namespace {

kiv::Module instance;

}  // namespace
