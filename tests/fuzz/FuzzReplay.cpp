// Fuzzing: runs a fuzz target over files and folders of inputs without the fuzzing engine, so
// that builds without libFuzzer (and CTest) replay the committed corpus as an ordinary test.
// Every input has the same time limit as under run-fuzzers: one that takes longer is reported by
// name and fails the replay, so a hang is a failure rather than a test that never ends.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr unsigned kSecondsPerInput = 10;  // the -timeout run-fuzzers gives libFuzzer
char current[4096] = "";

extern "C" void ReportTimeout(int) {
  static const char kText[] = "fuzz replay: an input took longer than the time limit: ";
  (void)!write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)!write(STDERR_FILENO, current, std::strlen(current));
  (void)!write(STDERR_FILENO, "\n", 1);
  _exit(1);
}

void Replay(const std::filesystem::path& file) {
  std::snprintf(current, sizeof current, "%s", file.c_str());
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  alarm(kSecondsPerInput);
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  alarm(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGALRM, &ReportTimeout);
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) Replay(entry.path()), ++replayed;
      }
    } else {
      Replay(path), ++replayed;
    }
  }
  std::printf("replayed %d inputs\n", replayed);
  return replayed > 0 ? 0 : 1;
}
