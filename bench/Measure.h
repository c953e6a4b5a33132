// Benchmarks: how every benchmark of this folder measures one operation.
//
// One warm-up call runs outside the measured loop (lazy symbol binding, first-use statics), then
// the loop runs in MeasuredLoop and the allocations made inside it are reported per iteration.
// Under callgrind the count is zeroed before the loop and dumped under the benchmark's name after
// it (client requests rather than --toggle-collect, whose call tracking loses the collection when
// an exception unwinds inside the toggled function, as on the failure paths). With
// --kelo_iterations=N every benchmark runs exactly N iterations, so that instruction counts are
// the same on every run.
#pragma once

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "bench/AllocationCounter.h"

namespace KeloBench {

// Set from --kelo_iterations; 0 lets Google Benchmark choose.
inline std::int64_t fixedIterations = 0;
// The name of the benchmark running now, under which callgrind dumps its count.
inline std::string runningBenchmark;

template <typename Body>
[[gnu::noinline]] void MeasuredLoop(benchmark::State& state, Body& body) {
  for (auto _ : state) body();
}

template <typename Body>
void Measure(benchmark::State& state, Body body) {
  body();
  const std::uint64_t before = AllocationCount();
  CALLGRIND_ZERO_STATS;
  MeasuredLoop(state, body);
  // tools/check-instructions reads the iteration count from the dump's name. The macro spreads
  // its argument over several statements: the text must outlive them.
  const std::string dumpName = runningBenchmark + " " + std::to_string(state.iterations());
  CALLGRIND_DUMP_STATS_AT(dumpName.c_str());
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(AllocationCount() - before),
                                                benchmark::Counter::kAvgIterations);
}

// `share` divides the fixed iteration count for benchmarks too slow to run it in full.
inline void Register(const std::string& name, std::function<void(benchmark::State&)> run,
                     std::int64_t share = 1) {
  benchmark::internal::Benchmark* added = benchmark::RegisterBenchmark(
      name.c_str(), [name, run = std::move(run)](benchmark::State& state) {
        runningBenchmark = name;
        run(state);
      });
  if (fixedIterations > 0) added->Iterations(std::max<std::int64_t>(1, fixedIterations / share));
}

}  // namespace KeloBench
