// A scene reader that hands over broken scenes, to show what the loading process refuses. It takes
// the real reader's arguments; the name of the file it is asked for (its last part, without the
// suffix) says what it forges. Every forgery starts from one sound scene: 100 triangles whose
// vertices lie in two pieces, each in a sealed memfd of its own, the first piece a page long (the
// second's memfd holds a page more than its piece).
//   forged-scene-reader --read SOCKET PARENT PATH UP MEMORY TEXTURES ARCHIVES
//   forged-scene-reader --extensions
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/viewer/Scene.h"
#include "host/viewer/render/SceneLoader.h"
#include "host/viewer/render/SocketRecords.h"
#include "host/viewer/render/reader/SceneWire.h"

namespace {

namespace Wire = KeloRender::Wire;

constexpr std::size_t kTriangles = 100;

std::uint64_t Aligned(std::uint64_t bytes) {
  return (bytes + KeloCore::kLargeArrayAlignment - 1) / KeloCore::kLargeArrayAlignment *
         KeloCore::kLargeArrayAlignment;
}

// A memfd holding `bytes` at `offset` and zeros after them up to `length` bytes, sealed against
// every change unless `seal` is false.
int Memfd(const void* bytes, std::size_t size, std::uint64_t offset, std::uint64_t length,
          bool seal = true) {
  const int fd = memfd_create("forged-scene", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(length)) != 0 ||
      pwrite(fd, bytes, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size))
    std::exit(1);
  if (seal && fcntl(fd, F_ADD_SEALS, KeloRender::kSealedForGood) != 0) std::exit(1);
  return fd;
}

int Forge(int socket, const std::string& forgery) {
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<KeloCore::SceneVertex> vertices(3 * kTriangles);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    vertices[i].position = {static_cast<float>(i % 3), static_cast<float>(i / 3 % 2), 0.0f};
    vertices[i].normal = {0, 0, 32767};
  }
  if (forgery == "vertex-not-finite-in-a-piece") vertices.back().position[1] = NAN;
  const auto* bytes = reinterpret_cast<const char*>(vertices.data());
  const std::uint64_t total = vertices.size() * sizeof(KeloCore::SceneVertex);

  Wire::Header header{};
  std::memcpy(header.magic, Wire::kMagic, sizeof header.magic);
  header.upAxis = static_cast<std::int32_t>(KeloRender::UpAxis::kPlusZ);
  Wire::Range* sections = header.sections;
  sections[Wire::kTriangles] = {Aligned(sizeof header), total};
  Wire::Mesh mesh{};
  mesh.triangles = kTriangles;
  mesh.colour[0] = mesh.colour[1] = mesh.colour[2] = 0.5f;
  mesh.texture = KeloCore::SceneMesh::kNoTexture;
  const std::uint64_t meshes = sections[Wire::kTriangles].offset + Aligned(total);
  sections[Wire::kMeshes] = {
      forgery == "sections-overlap" ? sections[Wire::kTriangles].offset : meshes, sizeof mesh};
  for (const Wire::Section empty :
       {Wire::kTriangleColours, Wire::kTexCoords, Wire::kLines, Wire::kPoints, Wire::kTextures,
        Wire::kWarnings, Wire::kStrings})
    sections[empty] = {meshes, 0};

  // The pieces: [0, page) from the first memfd's start, the rest from the second's second page.
  header.pieceCount = 2;
  header.pieces[0] = {0, Wire::kTriangles, 0, page, 0};
  header.pieces[1] = {1, Wire::kTriangles, page, total - page, page};
  if (forgery == "piece-beyond-its-memfd") header.pieces[1].bytes = total + 1;
  if (forgery == "piece-off-a-page") header.pieces[1].offset = page + 4;
  if (forgery == "pieces-apart") header.pieces[1].at = page + 20;
  if (forgery == "piece-not-whole-pages") {
    header.pieces[0].bytes = page - 20;
    header.pieces[1].at = page - 20;
    header.pieces[1].bytes += 20;  // the section made up all the same
  }
  if (forgery == "pieces-short") header.pieces[1].bytes -= 60;
  if (forgery == "piece-in-no-memfd") header.pieces[1].file = 2;
  if (forgery == "piece-of-lines") header.pieces[1].section = Wire::kLines;
  if (forgery == "too-many-pieces") header.pieceCount = Wire::kMostPieces + 1;

  // The scene's memfd: the header and the mesh, a hole where the pieces go.
  std::vector<char> scene(meshes + sizeof mesh);
  std::memcpy(scene.data(), &header, sizeof header);
  std::memcpy(scene.data() + sections[Wire::kMeshes].offset, &mesh, sizeof mesh);
  const int files[] = {
      Memfd(scene.data(), scene.size(), 0, scene.size(), forgery != "scene-unsealed"),
      Memfd(bytes, page, 0, page),
      Memfd(bytes + page, total - page, page, total + page, forgery != "unsealed-piece")};

  Wire::Reply reply{};
  std::memcpy(reply.magic, Wire::kMagic, sizeof reply.magic);
  reply.outcome = static_cast<std::uint32_t>(Wire::Outcome::kScene);
  return KeloRender::SendRecord(socket, &reply, sizeof reply, files, std::size(files)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--extensions") == 0) {
    std::printf("*.ply\n");
    return 0;
  }
  if (argc != 9 || std::strcmp(argv[1], "--read") != 0) return 2;
  std::string name = argv[4];
  name = name.substr(name.rfind('/') + 1);
  return Forge(std::atoi(argv[2]), name.substr(0, name.rfind('.')));
}
