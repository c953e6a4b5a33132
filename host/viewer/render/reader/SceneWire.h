// Rendering: what the scene reader process hands over, and how the two ends talk.
//
// The reader (kelo-scene-reader, run once per load) answers with one message on the socket it
// was given: a Reply saying how the load ended and, when it read a scene, a sealed memfd holding
// it. The memfd starts with a Header; every array of the scene lies in a section of its own,
// each at a kLargeArrayAlignment boundary of the file, so that the loading process maps the file
// once and adopts each large array as it lies (KeloCore::AdoptLargeArray). A big scan's triangle
// sections may instead come in pieces, each in a sealed memfd of its own sent with the first:
// the reader writes them on several threads at once (writes to one memfd wait for each other),
// and the loading process maps each piece at its place in the section, where the first memfd
// leaves a hole. Nothing in the files is trusted: the loading process checks every count, offset
// and value before it uses one.
#pragma once

#include <cstdint>

namespace KeloRender::Wire {

inline constexpr char kMagic[8] = {'K', 'E', 'L', 'O', 'S', 'C', 'N', '2'};

// How a load ended; the order is the reader's, the loading process maps each to an error kind.
enum class Outcome : std::uint32_t {
  kScene = 0,        // the memfd holds the scene
  kUnreadable,       // the file cannot be opened or is no regular file
  kInvalid,          // the bytes are no scene the reader can read
  kMemoryLimit,      // the reader ran out of its memory limit
  kOutsideFolder,    // the scene needs a file outside the model's folder
  kArchiveTooLarge,  // an archive's entries unpack to more than the budget
  kCount
};

inline constexpr std::uint32_t kMaxDetail = 3000;

struct Reply {
  char magic[8];
  std::uint32_t outcome;
  std::uint32_t detailLength;
  char detail[kMaxDetail];  // why, for every outcome but kScene
};

struct Range {
  std::uint64_t offset = 0;  // from the start of the memfd
  std::uint64_t bytes = 0;
};

// A piece of text in the strings section.
struct Text {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

enum Section : std::uint32_t {
  kTriangles,        // KeloCore::SceneVertex, three per triangle
  kTriangleColours,  // KeloCore::Rgba8, none or one per triangle vertex
  kTexCoords,        // KeloCore::TexCoord, none or one per triangle vertex
  kLines,            // KeloCore::GuideVertex, two per segment
  kPoints,           // KeloCore::GuideVertex
  kMeshes,           // Mesh
  kTextures,         // Texture
  kWarnings,         // Text
  kStrings,          // the bytes Text refers to
  kSectionCount
};

// A mesh's primitives are the next ones of each array: meshes follow one another in the arrays.
struct Mesh {
  Text name;
  std::uint64_t triangles = 0;
  std::uint64_t lines = 0;
  std::uint64_t points = 0;
  float colour[3] = {0, 0, 0};
  std::uint32_t unused = 0;
  std::uint64_t texture = 0;  // index into the textures, or KeloCore::SceneMesh::kNoTexture
};

struct Texture {
  Text name;
  std::int32_t width = 0;
  std::int32_t height = 0;
  Range texels;  // RGBA8, rows from the bottom, a section of its own
};

// The most memfds a reply carries besides the first, and the most pieces they hold (a share of
// each triangle section per memfd).
inline constexpr std::uint32_t kMostPieceFiles = 4;
inline constexpr std::uint32_t kMostPieces = 3 * kMostPieceFiles;

// A stretch of a triangle section (kTriangles, kTriangleColours, kTexCoords) held by another
// memfd. A section in pieces is wholly in pieces, listed in their order; each but its last
// spans whole pages, so that each maps right after the one before.
struct Piece {
  std::uint32_t file = 0;  // which of the other memfds, in the order the reply carries them
  std::uint32_t section = 0;
  std::uint64_t at = 0;  // where in the section
  std::uint64_t bytes = 0;
  std::uint64_t offset = 0;  // where in its memfd, at a page boundary
};

struct Header {
  char magic[8];
  std::int32_t upAxis = 0;  // KeloRender::UpAxis as used, never kAuto
  std::uint32_t unused = 0;
  Range sections[kSectionCount];
  std::uint32_t pieceCount = 0;
  std::uint32_t unusedToo = 0;
  Piece pieces[kMostPieces];
};

}  // namespace KeloRender::Wire
