// Fuzzing: scene files of any bytes, read through the render library as a user's file would be.
//
// Each input is a file: its first byte picks the name's extension (OBJ, STL or PLY, the formats
// of the fixtures), the rest is the content. Whatever the bytes, the load must end, soon (the
// fuzzer and the corpus replay give every input a time limit), with a scene or a SceneLoadError
// naming the file and a reason; anything else escaping, a crash, a leak or a hang is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/viewer/render/SceneLoader.h"
#include "tests/fuzz/FuzzChecks.h"

namespace {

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
  for (const char* extension : {"obj", "stl", "ply"})
    unlink((Folder() + "/scene." + extension).c_str());
  rmdir(Folder().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The folder is made before the handler is registered, so that it is removed before its name
  // is destroyed.
  static const bool cleanup = (Folder(), std::atexit(&RemoveFolder) == 0);
  (void)cleanup;
  if (size == 0) return 0;
  static const char* const kExtensions[] = {"obj", "stl", "ply"};
  const std::string path = Folder() + "/scene." + kExtensions[data[0] % 3];
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    if (!file) KeloFuzz::Broken("cannot write " + path);
  }
  try {
    const KeloCore::Scene scene = KeloRender::LoadSceneFile(path).scene;
    if (scene.TriangleCount() + scene.LineCount() + scene.PointCount() == 0)
      KeloFuzz::Broken("a scene without triangles, lines or points was accepted");
  } catch (const KeloRender::SceneLoadError& error) {
    if (error.GetPath() != path || error.GetDetail().empty())
      KeloFuzz::Broken(std::string("a refusal without path or reason: ") + error.what());
  }
  return 0;
}
