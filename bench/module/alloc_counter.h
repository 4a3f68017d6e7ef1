// Counts every allocation of the process through a replaced global operator
// new, for the benchmarks' allocations per operation. Safe for concurrent use.
#pragma once

#include <cstdint>

namespace wsbench {

// Allocations made by any thread since the process started.
std::uint64_t allocationCount();

}  // namespace wsbench
