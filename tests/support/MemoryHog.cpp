// A program that takes memory and touches it, 16 MiB at a time, up to the MiB given: the fixture
// that shows whether run-bounded holds a test process to its bound (ExpectBounded.cmake).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const long wanted = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (wanted <= 0) {
    std::fprintf(stderr, "usage: MemoryHog <MiB>\n");
    return 2;
  }
  constexpr std::size_t kChunk = std::size_t{16} << 20;
  std::vector<char*> chunks;
  for (long taken = 0; taken < wanted; taken += 16) {
    char* chunk = static_cast<char*>(std::malloc(kChunk));
    if (chunk == nullptr) {
      std::printf("refused more memory after %ld MiB\n", taken);
      return 1;
    }
    std::memset(chunk, 1, kChunk);
    chunks.push_back(chunk);
    // Slow enough for a watcher that looks a few times a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("took %ld MiB\n", wanted);
  for (char* chunk : chunks) std::free(chunk);
  return 0;
}
