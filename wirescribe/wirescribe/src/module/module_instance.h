// The library's one module object, built at load in the library's static
// storage and destroyed at unload.
#pragma once

namespace kiv {

// When the module object could not be built at load, makes one fatal event on
// the first call, and nothing on every later one or when it was built. Never
// throws: a report that fails is dropped.
void reportMissingModuleOnce() noexcept;

}  // namespace kiv
