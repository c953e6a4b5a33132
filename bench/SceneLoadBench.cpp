// Benchmarks: loading a large scene file, against assimp's bare ReadFile with the same steps.
//
// The file is a binary PLY grid of about --triangles triangles (or, with --stl, a binary STL of
// them without normals), written to a temporary folder. Each round measures both loads,
// interleaved, each in a child process of its own, so that every measurement starts from the same
// heap: the wall time of the call and the rise of the resident set's peak (VmHWM) over what the
// child held before the call; for the loader also the peak of the scene reader process it
// starts. The scene's arrays are the same physical pages in both processes (the reader writes
// them into the memfd, the loader maps that memfd): "both" counts them once, the sum of the two
// peaks less the bytes of the arrays adopted from the memfd. Printed: the medians and their ratios
// (loader / assimp), the figures the loader is held to, and the reader's start cost (a load of a
// 1-triangle file, less assimp's own load of it).
//
// For whole processes (start-up included) the program also runs one load and exits:
//   kelo_scene_load_bench --write ply|stl TRIANGLES PATH   writes the file
//   kelo_scene_load_bench --read assimp|loader PATH        reads it once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assimp/Importer.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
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
  long sharedKilobytes = 0;      // pages both hold: the arrays adopted from the memfd
  long totalKilobytes = 0;       // both together, shared pages once
};

// The bytes of the arrays the last load adopted from the reader's memfd.
long adoptedBytes = 0;

// Runs `load` in a child process and gives what it measured.
template <typename Load>
Sample Measure(const Load& load) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(pipeEnds[0]);
    // Peak and resident set start level: clear_refs "5" resets the peak to the current size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKilobytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    load();
    Sample sample;
    sample.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sample.peakRiseKilobytes = StatusKilobytes("VmHWM") - before;
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    sample.readerPeakKilobytes = children.ru_maxrss;
    sample.sharedKilobytes = adoptedBytes / 1024;
    sample.totalKilobytes =
        sample.peakRiseKilobytes + sample.readerPeakKilobytes - sample.sharedKilobytes;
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
  const KeloCore::Scene& scene = loaded.scene;
  if (scene.triangles.empty()) _exit(1);
  const std::size_t bytes[] = {scene.triangles.size() * sizeof scene.triangles[0],
                               scene.triangleColours.size() * sizeof(KeloCore::Rgba8),
                               scene.texCoords.size() * sizeof(KeloCore::TexCoord)};
  adoptedBytes = 0;
  for (const std::size_t array : bytes) {
    if (array >= KeloCore::kLargeArrayBytes) adoptedBytes += static_cast<long>(array);
  }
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
  for (int round = 0; round < rounds; ++round) {
    assimpSamples.push_back(Measure([&] { ReadWithAssimp(path); }));
    loaderSamples.push_back(Measure([&] { ReadWithTheLoader(path); }));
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
  const double loaderTotal = Median(loaderSamples, &Sample::totalKilobytes);
  std::printf("scene file: binary %s, %ld triangles, %d rounds (medians)\n", stl ? "STL" : "PLY",
              2L * side * side, rounds);
  std::printf("%-22s %10s %14s %14s %14s\n", "", "time [s]", "peak rise [MB]", "reader [MB]",
              "both [MB]");
  std::printf("(both: the two peaks, the pages they share counted once)\n");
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
