// Fuzzing: scene files of any bytes and any format, read through the scene reader process as a
// user's file would be.
//
// Each input is a file: its first byte picks the name's suffix from kSuffixes (every format the
// reader's assimp reads; obj, stl and ply keep the first places so that older inputs keep their
// format), the rest is the content. Whatever the bytes, the load must end within its time limit
// with a scene or a SceneLoadError naming the file and a reason; the fuzzing process itself must
// never crash. The reader runs with a smaller memory limit than users get, so that many inputs a
// second stay within a fuzzing machine. A crash of the reader is an answer here (its reason is a
// signal), not a finding: the boundary is what is tested.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/viewer/render/SceneLoader.h"
#include "tests/fuzz/FuzzChecks.h"

namespace {

constexpr const char* kSuffixes[] = {
    "obj",  "stl", "ply",      "off", "ase",     "md5mesh", "mdl", "lws",  "ogex",    "3mf",
    "gltf", "glb", "dae",      "fbx", "3ds",     "x",       "smd", "ms3d", "md2",     "md3",
    "lwo",  "b3d", "q3o",      "irr", "irrmesh", "cob",     "nff", "raw",  "ac",      "dxf",
    "csm",  "ter", "hmp",      "mdc", "blend",   "bvh",     "amf", "xgl",  "zae",     "q3s",
    "ndo",  "iqm", "mesh.xml", "sib", "m3d",     "ifc",     "x3d", "pk3",  "md5anim", "lxo"};
constexpr std::size_t kSuffixCount = sizeof kSuffixes / sizeof kSuffixes[0];

// A folder of this process's own for the files, made once and removed at exit.
const std::string& Folder() {
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string name = std::string(base != nullptr ? base : "/tmp") + "/kelo-scene-fuzz-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) KeloFuzz::Broken("cannot make a scratch folder");
    return name;
  }();
  return folder;
}

void RemoveFolder() {
  for (const char* suffix : kSuffixes) unlink((Folder() + "/scene." + suffix).c_str());
  rmdir(Folder().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The folder is made before the handler is registered, so that it is removed before its name
  // is destroyed.
  static const bool cleanup = (Folder(), std::atexit(&RemoveFolder) == 0);
  (void)cleanup;
  if (size == 0) return 0;
  const std::string path = Folder() + "/scene." + kSuffixes[data[0] % kSuffixCount];
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    if (!file) KeloFuzz::Broken("cannot write " + path);
  }
  KeloRender::SceneReadLimits limits;
  limits.timeoutSeconds = 5;  // run-fuzzers counts 10 s as a hang
  limits.memoryBytes = std::uint64_t{1} << 30;
  limits.textureBytes = std::uint64_t{64} << 20;
  limits.archiveBytes = std::uint64_t{256} << 20;
  try {
    const KeloRender::LoadedScene loaded =
        KeloRender::LoadSceneFile(path, KeloRender::UpAxis::kAuto, limits);
    const KeloCore::Scene& scene = loaded.scene;
    if (scene.TriangleCount() + scene.LineCount() + scene.PointCount() == 0 &&
        loaded.warnings.empty())
      KeloFuzz::Broken("an empty scene was accepted without a warning");
  } catch (const KeloRender::SceneLoadError& error) {
    if (error.GetPath() != path || error.GetDetail().empty())
      KeloFuzz::Broken(std::string("a refusal without path or reason: ") + error.what());
    if (error.GetKind() == KeloRender::SceneLoadErrorKind::kReaderUnavailable)
      KeloFuzz::Broken(std::string("the scene reader is missing: ") + error.what());
  }
  return 0;
}
