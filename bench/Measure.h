// Benchmarks: how every benchmark of this folder measures one operation.
//
// One warm-up call runs outside the measured loop (lazy symbol binding, first-use statics), then
// the loop runs in MeasuredLoop, the one function that tools/check-instructions has callgrind
// count (--toggle-collect), and the allocations made inside it are reported per iteration.
// With --kelo_iterations=N every benchmark runs exactly N iterations, so that instruction counts
// are the same on every run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>

#include "bench/AllocationCounter.h"

namespace KeloBench {

// Set from --kelo_iterations; 0 lets Google Benchmark choose.
inline std::int64_t fixedIterations = 0;

template <typename Body>
[[gnu::noinline]] void MeasuredLoop(benchmark::State& state, Body& body) {
  for (auto _ : state) body();
}

template <typename Body>
void Measure(benchmark::State& state, Body body) {
  body();
  const std::uint64_t before = AllocationCount();
  MeasuredLoop(state, body);
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(AllocationCount() - before),
                                                benchmark::Counter::kAvgIterations);
}

inline void Register(const std::string& name, std::function<void(benchmark::State&)> run) {
  benchmark::internal::Benchmark* added = benchmark::RegisterBenchmark(name.c_str(), std::move(run));
  if (fixedIterations > 0) added->Iterations(fixedIterations);
}

}  // namespace KeloBench
