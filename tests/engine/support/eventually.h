// Waiting in a test for what another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>

namespace wstest {

// How long eventually() waits unless told: long enough for a loaded machine
// or a sanitizer build, short enough that a test which waits in vain fails
// well within its CTest timeout.
inline constexpr std::chrono::milliseconds kEventuallyLimit{15000};

// Polls `condition` every 10 ms until it holds, at most for `limit`; returns
// whether it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = kEventuallyLimit);

}  // namespace wstest
