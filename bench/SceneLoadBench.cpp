// Benchmarks: loading a large scene file, against assimp's bare ReadFile with the same steps.
//
// The file is a binary PLY grid of about --triangles triangles (or, with --stl, a binary STL of
// them without normals), written to a temporary folder. Each round measures both loads,
// interleaved, each in a child process of its own, so that every measurement starts from the same
// heap: the wall time of the call and the rise of the resident set's peak (VmHWM) over what the
// child held before the call; for the loader also the peak of the scene reader process it
// starts, and the peak of what the two hold at once ("both"): sampled every 200 µs, the two
// resident sets and the pages of the reader's memfds that neither maps (the reader writes a
// scan's pieces without mapping them), the scene's arrays counted once. The time is taken in
// rounds of its own, without the sampling. Printed: the medians and their ratios
// (loader / assimp), the figures the loader is held to, and the reader's start cost (a load of a
// 1-triangle file, less assimp's own load of it).
//
// For whole processes (start-up included) the program also runs one load and exits:
//   kelo_scene_load_bench --write ply|stl TRIANGLES PATH   writes the file
//   kelo_scene_load_bench --read assimp|loader PATH        reads it once
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assimp/Importer.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/viewer/render/SceneLoader.h"
#include "host/viewer/render/reader/ImportSteps.h"

namespace KeloBench {
namespace {

// The grid's side in cells, for `triangles` triangles (two per cell).
int GridSide(long triangles) {
  int side = 1;
  while (2L * side * side < triangles) ++side;
  return side;
}

void WriteGridPly(const std::string& path, int side) {
  std::ofstream file(path, std::ios::binary);
  const long vertices = static_cast<long>(side + 1) * (side + 1);
  const long faces = 2L * side * side;
  file << "ply\nformat binary_little_endian 1.0\nelement vertex " << vertices
       << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << faces
       << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (int y = 0; y <= side; ++y) {
    for (int x = 0; x <= side; ++x) {
      const float position[3] = {static_cast<float>(x), static_cast<float>(y),
                                 static_cast<float>((x * 7 + y * 13) % 5) * 0.1f};
      file.write(reinterpret_cast<const char*>(position), sizeof position);
    }
  }
  const auto at = [side](int x, int y) { return y * (side + 1) + x; };
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int triangles[2][3] = {{at(x, y), at(x + 1, y), at(x + 1, y + 1)},
                                   {at(x, y), at(x + 1, y + 1), at(x, y + 1)}};
      for (const auto& corners : triangles) {
        const unsigned char count = 3;
        file.write(reinterpret_cast<const char*>(&count), 1);
        file.write(reinterpret_cast<const char*>(corners), sizeof corners);
      }
    }
  }
  if (!file) throw std::runtime_error("cannot write " + path);
}

// A binary STL of the grid's triangles, every normal zero (as scanners write them).
void WriteGridStl(const std::string& path, int side) {
  std::ofstream file(path, std::ios::binary);
  char header[80] = "kelo scene load benchmark grid";
  file.write(header, sizeof header);
  const std::uint32_t count = static_cast<std::uint32_t>(2L * side * side);
  file.write(reinterpret_cast<const char*>(&count), sizeof count);
  const auto at = [](int x, int y) {
    return std::array<float, 3>{static_cast<float>(x), static_cast<float>(y),
                                static_cast<float>((x * 7 + y * 13) % 5) * 0.1f};
  };
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const std::array<float, 3> corners[2][3] = {{at(x, y), at(x + 1, y), at(x + 1, y + 1)},
                                                  {at(x, y), at(x + 1, y + 1), at(x, y + 1)}};
      for (const auto& triangle : corners) {
        const float normal[3] = {0, 0, 0};
        file.write(reinterpret_cast<const char*>(normal), sizeof normal);
        for (const auto& corner : triangle)
          file.write(reinterpret_cast<const char*>(corner.data()), sizeof(float) * 3);
        const std::uint16_t attributes = 0;
        file.write(reinterpret_cast<const char*>(&attributes), sizeof attributes);
      }
    }
  }
  if (!file) throw std::runtime_error("cannot write " + path);
}

// kB of the named line of /proc/self/status ("VmRSS", "VmHWM").
long StatusKilobytes(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

struct Sample {
  double seconds = 0.0;
  long peakRiseKilobytes = 0;
  long readerPeakKilobytes = 0;  // the largest child's, the scene reader's
  long totalKilobytes = 0;       // both together, shared pages once (when sampled)
};

// kB of the named lines of a /proc/PID/status file.
void StatusOf(const std::string& file, long* rss, long* shmem) {
  std::ifstream status(file);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) *rss = std::atol(line.c_str() + 6);
    if (line.rfind("RssShmem:", 0) == 0) *shmem = std::atol(line.c_str() + 9);
  }
}

// What this process and its scene reader hold now, in kB: both resident sets, and the pages of
// the reader's memfds that neither has mapped.
long HeldKilobytes() {
  long rss = 0;
  long shmem = 0;
  StatusOf("/proc/self/status", &rss, &shmem);
  const std::string self = std::to_string(getpid());
  std::ifstream children("/proc/self/task/" + self + "/children");
  long reader = 0;
  if (!(children >> reader)) return rss;
  const std::string root = "/proc/" + std::to_string(reader);
  long readerRss = 0;
  long readerShmem = 0;
  StatusOf(root + "/status", &readerRss, &readerShmem);
  long memfdKilobytes = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/fd", error)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
    struct stat info {};
    if (target.rfind("/memfd:kelo-scene", 0) == 0 && stat(entry.path().c_str(), &info) == 0)
      memfdKilobytes += static_cast<long>(info.st_blocks) / 2;
  }
  return rss + readerRss + std::max(0L, memfdKilobytes - readerShmem - shmem);
}

// Runs `load` in a child process and gives what it measured; with `sampled`, also the peak of
// HeldKilobytes while it runs.
template <typename Load>
Sample Measure(const Load& load, bool sampled = false) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(pipeEnds[0]);
    // Peak and resident set start level: clear_refs "5" resets the peak to the current size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKilobytes("VmRSS");
    std::atomic<bool> loading{true};
    std::atomic<long> held{0};
    std::thread sampler;
    if (sampled) {
      sampler = std::thread([&] {
        while (loading.load()) {
          held = std::max(held.load(), HeldKilobytes());
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
    const auto start = std::chrono::steady_clock::now();
    load();
    loading = false;
    if (sampler.joinable()) sampler.join();
    Sample sample;
    sample.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sample.peakRiseKilobytes = StatusKilobytes("VmHWM") - before;
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    sample.readerPeakKilobytes = children.ru_maxrss;
    sample.totalKilobytes = held.load() - before;
    const bool written = write(pipeEnds[1], &sample, sizeof sample) == sizeof sample;
    _exit(written ? 0 : 1);
  }
  close(pipeEnds[1]);
  Sample sample;
  const bool read = ::read(pipeEnds[0], &sample, sizeof sample) == sizeof sample;
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("a measuring child failed");
  return sample;
}

template <typename Field>
double Median(std::vector<Sample> samples, Field field) {
  std::sort(samples.begin(), samples.end(),
            [&](const Sample& a, const Sample& b) { return a.*field < b.*field; });
  return static_cast<double>(samples[samples.size() / 2].*field);
}

void ReadWithAssimp(const std::string& path) {
  Assimp::Importer importer;
  if (importer.ReadFile(path, KeloRender::kSceneImportSteps) == nullptr) _exit(1);
}

void ReadWithTheLoader(const std::string& path) {
  const KeloRender::LoadedScene loaded = KeloRender::LoadSceneFile(path);
  if (loaded.scene.triangles.empty()) _exit(1);
}

int Run(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--write") == 0) {
    const int side = GridSide(std::atol(argv[3]));
    if (std::strcmp(argv[2], "stl") == 0) {
      WriteGridStl(argv[4], side);
    } else {
      WriteGridPly(argv[4], side);
    }
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--read") == 0) {
    if (std::strcmp(argv[2], "assimp") == 0) {
      ReadWithAssimp(argv[3]);
    } else {
      ReadWithTheLoader(argv[3]);
    }
    return 0;
  }
  long triangles = 1000000;
  int rounds = 5;
  bool stl = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stl") == 0) stl = true;
    if (i + 1 < argc && std::strcmp(argv[i], "--triangles") == 0)
      triangles = std::atol(argv[i + 1]);
    if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  if (triangles < 2 || rounds < 1) {
    std::fprintf(stderr,
                 "usage: kelo_scene_load_bench [--triangles N] [--rounds R] [--stl]\n"
                 "       kelo_scene_load_bench --write ply|stl TRIANGLES PATH\n"
                 "       kelo_scene_load_bench --read assimp|loader PATH\n");
    return 2;
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kelo-scene-load-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / (stl ? "grid.stl" : "grid.ply")).string();
  const int side = GridSide(triangles);
  if (stl) {
    WriteGridStl(path, side);
  } else {
    WriteGridPly(path, side);
  }
  const std::string tiny = (folder / "tiny.obj").string();
  std::ofstream(tiny) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

  std::vector<Sample> assimpSamples;
  std::vector<Sample> loaderSamples;
  std::vector<Sample> heldSamples;
  for (int round = 0; round < rounds; ++round) {
    assimpSamples.push_back(Measure([&] { ReadWithAssimp(path); }));
    loaderSamples.push_back(Measure([&] { ReadWithTheLoader(path); }));
    heldSamples.push_back(Measure([&] { ReadWithTheLoader(path); }, true));
  }
  std::vector<Sample> startSamples;
  std::vector<Sample> assimpStartSamples;
  for (int round = 0; round < 20; ++round) {
    assimpStartSamples.push_back(Measure([&] { ReadWithAssimp(tiny); }));
    startSamples.push_back(Measure([&] { ReadWithTheLoader(tiny); }));
  }
  std::filesystem::remove_all(folder);

  const double assimpTime = Median(assimpSamples, &Sample::seconds);
  const double loaderTime = Median(loaderSamples, &Sample::seconds);
  const double assimpPeak = Median(assimpSamples, &Sample::peakRiseKilobytes);
  const double loaderPeak = Median(loaderSamples, &Sample::peakRiseKilobytes);
  const double readerPeak = Median(loaderSamples, &Sample::readerPeakKilobytes);
  const double loaderTotal = Median(heldSamples, &Sample::totalKilobytes);
  std::printf("scene file: binary %s, %ld triangles, %d rounds (medians)\n", stl ? "STL" : "PLY",
              2L * side * side, rounds);
  std::printf("%-22s %10s %14s %14s %14s\n", "", "time [s]", "peak rise [MB]", "reader [MB]",
              "both [MB]");
  std::printf(
      "(both: the most the two held at once, sampled, the pages they share counted once)\n");
  std::printf("%-22s %10.3f %14.1f\n", "assimp ReadFile", assimpTime, assimpPeak / 1024);
  std::printf("%-22s %10.3f %14.1f %14.1f %14.1f\n", "LoadSceneFile", loaderTime, loaderPeak / 1024,
              readerPeak / 1024, loaderTotal / 1024);
  std::printf("%-22s %10.2f %14.2f %14s %14.2f\n", "ratio", loaderTime / assimpTime,
              loaderPeak / assimpPeak, "", loaderTotal / assimpPeak);
  const double startTime = Median(startSamples, &Sample::seconds);
  const double assimpStartTime = Median(assimpStartSamples, &Sample::seconds);
  std::printf(
      "a 1-triangle file: LoadSceneFile %.1f ms, assimp ReadFile %.1f ms; the reader's "
      "start costs %.1f ms\n",
      1000 * startTime, 1000 * assimpStartTime, 1000 * (startTime - assimpStartTime));
  return 0;
}

}  // namespace
}  // namespace KeloBench

int main(int argc, char** argv) {
  try {
    return KeloBench::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelo_scene_load_bench: %s\n", error.what());
    return 1;
  }
}
