// Scene reader and loader: work on big scans shared among a few threads, for both ends of the
// hand-over (the reader converting, the loading process taking the memfd's pages).
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace KeloRender {

// More threads than this gain little: the work is mostly taking pages, which the kernel does
// for one process under locks of its own.
inline constexpr unsigned kMostThreads = 4;

// How many threads `work` units are worth, at `worthAThread` units a thread.
inline unsigned ThreadsFor(std::size_t work, std::size_t worthAThread) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(
      std::clamp<std::size_t>(work / worthAThread, 1, std::min(cores, kMostThreads)));
}

// Runs part(0) ... part(parts - 1), all but the first on threads of their own (or on this one
// when no thread can be had).
template <typename Part>
void InParallel(unsigned parts, const Part& part) {
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < parts; ++i) {
    try {
      threads.emplace_back(part, i);
    } catch (const std::system_error&) {
      part(i);
    }
  }
  part(0);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace KeloRender
