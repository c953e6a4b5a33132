// Scene reader and loader: advice to the kernel on the pages a range of memory spans. The reader
// takes the memfd's pages before it writes them and gives back pages of the model file and of
// assimp's arrays once they are read; the loading process maps the pages it checks; all need a
// range widened or narrowed to whole pages.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace KeloRender {

enum class PageBounds {
  kOutward,  // every page the range touches (taking pages for writing)
  kInward,   // only the pages wholly inside the range (giving back what was read)
};

// madvise(`advice`) on the pages of [from, to), when they come to at least `atLeast` bytes.
// Advice only: returns whether it was given, never fails the caller.
inline bool AdvisePages(const void* from, const void* to, int advice, PageBounds bounds,
                        std::size_t atLeast = 1) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto* first = static_cast<char*>(const_cast<void*>(from));
  auto* last = static_cast<char*>(const_cast<void*>(to));
  const std::uintptr_t intoFirst = reinterpret_cast<std::uintptr_t>(first) % page;
  const std::uintptr_t intoLast = reinterpret_cast<std::uintptr_t>(last) % page;
  if (bounds == PageBounds::kOutward) {
    first -= intoFirst;
  } else {
    if (intoFirst != 0) first += page - intoFirst;
    last -= intoLast;
  }
  if (last <= first || static_cast<std::size_t>(last - first) < atLeast) return false;
  madvise(first, static_cast<std::size_t>(last - first), advice);
  return true;
}

}  // namespace KeloRender
