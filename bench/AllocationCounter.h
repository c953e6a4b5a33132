// Benchmarks: a count of every heap allocation made in this process.
//
// The benchmark program replaces the global operator new (AllocationCounter.cpp), so allocations
// made by the host, the viewer core and the loaded module are all counted: a shared library's
// calls to operator new bind to the program's definition.
#pragma once

#include <cstdint>

namespace KeloBench {

// Allocations made since the program started.
std::uint64_t AllocationCount();

}  // namespace KeloBench
