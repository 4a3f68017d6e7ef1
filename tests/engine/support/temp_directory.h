// Fresh directories for the engine's tests.
#pragma once

#include <string>

namespace wstest {

// A new, empty directory under the system's temporary directory.
std::string freshDirectory();

}  // namespace wstest
