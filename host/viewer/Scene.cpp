// Viewer core: scene bounds and the default scene.
#include "host/viewer/Scene.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace KeloCore {

// Computes scene bounds, allocates large arrays on huge pages, packs normals and colours, and
// builds a default scene. Bounds grow from single points: a scene includes its vertices, and
// VisibleBounds merges the transformed box of each visible model. Array memory carries no header,
// so FreeLargeArray must be given the byte count used for the allocation. Existing pages can
// instead be offered through a thread-local slot that LargeArrayAdoption fills and Take empties.
void Bounds::Include(const Vec3& point) {
  if (empty) {
    min = max = point;
    empty = false;
    return;
  }
  for (int axis = 0; axis < 3; ++axis) {
    min[axis] = std::min(min[axis], point[axis]);
    max[axis] = std::max(max[axis], point[axis]);
  }
}

void Bounds::Include(const Bounds& other) {
  // The corners of an empty box are not real points, so including them would stretch this box
  // wrongly.
  if (other.empty) return;
  Include(other.min);
  Include(other.max);
}

Vec3 Bounds::Centre() const {
  Vec3 centre{};
  for (int axis = 0; axis < 3; ++axis) {
    // Halves first, so that boxes near the float range do not overflow.
    centre[axis] = min[axis] / 2 + max[axis] / 2;
  }
  return centre;
}

// Half the box's diagonal, so a sphere of this radius around Centre encloses the box: a 2 by 2 by
// 2 box gives the square root of 3, about 1.73. Widening to double before subtracting keeps the
// extent and its square from overflowing float.
double Bounds::Radius() const {
  double squared = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    const double half = (static_cast<double>(max[axis]) - min[axis]) / 2;
    squared += half * half;
  }
  return std::sqrt(squared);
}

namespace {

constexpr std::size_t kHugePage = kLargeArrayAlignment;

// Rounds up to whole huge pages, so one byte more than a page takes two. Allocation and release
// both use this sum and must agree on it.
std::size_t MappedBytes(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* AllocateLargeArray(std::size_t bytes) {
  if (bytes < kLargeArrayBytes) return ::operator new(bytes);
  // One huge page more than needed, so that the array can start on a huge page boundary.
  const std::size_t mapped = MappedBytes(bytes) + kHugePage;
  void* region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) throw std::bad_alloc();
  char* const start = static_cast<char*>(region);
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(region) % kHugePage;
  const std::size_t lead = misalignment == 0 ? 0 : kHugePage - misalignment;
  // Give back what lies outside the aligned span.
  if (lead > 0) munmap(start, lead);
  // Lead and trail together make up the one spare huge page. A region that starts a quarter page
  // past a boundary gives back three quarters in front and a quarter behind; an aligned region
  // gives back the whole page behind.
  const std::size_t trail = mapped - lead - MappedBytes(bytes);
  if (trail > 0) munmap(start + lead + MappedBytes(bytes), trail);
  char* const memory = start + lead;
  // Only advice: where huge pages are off, the array is in ordinary pages.
  madvise(memory, MappedBytes(bytes), MADV_HUGEPAGE);
  return memory;
}

void FreeLargeArray(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
  // The same size test as in AllocateLargeArray decides which allocator the memory came from.
  if (bytes < kLargeArrayBytes) {
    ::operator delete(memory);
    return;
  }
  munmap(memory, MappedBytes(bytes));
}

namespace {

struct PendingAdoption {
  void* pages = nullptr;
  std::size_t bytes = 0;
};

// One slot per thread: an offer is seen only by the thread that made it, and a newer offer
// replaces the older.
thread_local PendingAdoption pending;

}  // namespace

LargeArrayAdoption::LargeArrayAdoption(void* pages, std::size_t bytes) noexcept {
  pending.pages = pages;
  pending.bytes = bytes;
}

// Ends the offer whether or not it was taken. Pages left in the slot are not unmapped here.
LargeArrayAdoption::~LargeArrayAdoption() { pending = PendingAdoption{}; }

// Hands the pages out at most once, and only for exactly the offered byte count. A different size
// returns null and leaves the offer in place.
void* LargeArrayAdoption::Take(std::size_t bytes) noexcept {
  if (pending.pages == nullptr || pending.bytes != bytes) return nullptr;
  void* pages = pending.pages;
  pending.pages = nullptr;
  return pages;
}

Vec3 UnpackNormal(const PackedNormal& normal) {
  return {static_cast<float>(normal[0]) / kNormalScale,
          static_cast<float>(normal[1]) / kNormalScale,
          static_cast<float>(normal[2]) / kNormalScale};
}

Rgba8 PackColour(const Colour& colour) {
  Rgba8 packed{0, 0, 0, 255};
  for (int channel = 0; channel < 3; ++channel) {
    const float clamped = std::clamp(colour[channel], 0.0f, 1.0f);
    // Rounds to nearest, so 0.5 becomes 127.5 and then 128. Clamping first keeps the result within
    // a byte.
    packed[channel] = static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
  }
  return packed;
}

// Walks every vertex on each call. Guides count too, so the default scene's box spans its grid, -5
// to 5 in x and y, not just the cube.
Bounds Scene::GetBounds() const {
  Bounds bounds;
  for (const SceneVertex& vertex : triangles) bounds.Include(vertex.position);
  for (const GuideVertex& vertex : lines) bounds.Include(vertex.position);
  for (const GuideVertex& vertex : points) bounds.Include(vertex.position);
  for (const GuideVertex& vertex : guides) bounds.Include(vertex.position);
  return bounds;
}

Vec3 Placed(const Transform& transform, const Vec3& point) {
  Vec3 placed{};
  for (std::size_t row = 0; row < 3; ++row) {
    // The transform is stored row by row, four numbers to a row with the translation last: y uses
    // elements 4 to 7, and 7 is its offset.
    const double* m = transform.data() + 4 * row;
    placed[row] = static_cast<float>(m[0] * point[0] + m[1] * point[1] + m[2] * point[2] + m[3]);
  }
  return placed;
}

// All eight corners are placed because a rotation can make any of them the outermost. The result
// encloses the placed box but may be looser than the geometry: a unit square turned 45 degrees
// gets a box about 1.41 wide.
Bounds PlacedBounds(const Transform& transform, const Bounds& bounds) {
  Bounds placed;
  if (bounds.empty) return placed;
  for (const float x : {bounds.min[0], bounds.max[0]}) {
    for (const float y : {bounds.min[1], bounds.max[1]}) {
      for (const float z : {bounds.min[2], bounds.max[2]})
        placed.Include(Placed(transform, {x, y, z}));
    }
  }
  return placed;
}

Bounds VisibleBounds(const std::vector<Model>& models) {
  Bounds bounds;
  for (const Model& model : models) {
    if (!model.visible) continue;
    bounds.Include(PlacedBounds(model.transform, model.scene->GetBounds()));
  }
  return bounds;
}

namespace {

constexpr Colour kAxisColours[3] = {
    {0.90f, 0.20f, 0.20f}, {0.20f, 0.75f, 0.25f}, {0.25f, 0.40f, 0.95f}};
constexpr Colour kFaceTints[3] = {
    {0.90f, 0.55f, 0.50f}, {0.55f, 0.85f, 0.55f}, {0.55f, 0.65f, 0.95f}};
constexpr Colour kPlainFace = {0.75f, 0.75f, 0.72f};
constexpr Colour kGridColour = {0.42f, 0.44f, 0.48f};
constexpr float kCubeHalf = 0.75f;

// The two faces of the cube across `axis`, each as two triangles wound counter-clockwise seen
// from outside.
void AddCubeFaces(Scene& scene, int axis) {
  // Taking the next two axes cyclically makes u, v and the face axis right-handed, which the
  // winding relies on: axis 1 gives u = 2 and v = 0.
  const int u = (axis + 1) % 3;
  const int v = (axis + 2) % 3;
  for (const float side : {1.0f, -1.0f}) {
    Vec3 normal{};
    normal[axis] = side;
    const Colour colour = side > 0 ? kFaceTints[axis] : kPlainFace;
    Vec3 corners[4]{};
    const float us[4] = {-kCubeHalf, kCubeHalf, kCubeHalf, -kCubeHalf};
    const float vs[4] = {-kCubeHalf, -kCubeHalf, kCubeHalf, kCubeHalf};
    for (int corner = 0; corner < 4; ++corner) {
      corners[corner][axis] = side * kCubeHalf;
      // On the face looking back, v runs the other way to keep the winding outward.
      corners[corner][u] = us[corner];
      corners[corner][v] = side > 0 ? vs[corner] : -vs[corner];
      corners[corner][2] += kCubeHalf;  // the cube stands on the ground
    }
    // Both triangles share the diagonal from corner 0 to corner 2. One colour is pushed per
    // vertex, keeping the two arrays the same length.
    for (const int index : {0, 1, 2, 0, 2, 3}) {
      scene.triangles.push_back({corners[index], PackNormal(normal)});
      scene.triangleColours.push_back(PackColour(colour));
    }
  }
}

}  // namespace

Scene MakeDefaultScene() {
  Scene scene;
  scene.name = "default scene";
  for (int axis = 0; axis < 3; ++axis) AddCubeFaces(scene, axis);
  SceneMesh cube;
  cube.name = "cube";
  // Must follow the faces, since the range is taken from the triangles present now: three axes,
  // two faces each, two triangles a face, 12 in all.
  cube.triangles = {0, scene.TriangleCount()};
  scene.meshes.push_back(cube);

  constexpr int kHalfCells = 5;
  // Eleven steps from -5 to 5, each adding one line along y and one along x as pairs of end
  // points.
  for (int line = -kHalfCells; line <= kHalfCells; ++line) {
    const auto at = static_cast<float>(line);
    const auto edge = static_cast<float>(kHalfCells);
    scene.guides.push_back({{at, -edge, 0.0f}, kGridColour});
    scene.guides.push_back({{at, edge, 0.0f}, kGridColour});
    scene.guides.push_back({{-edge, at, 0.0f}, kGridColour});
    scene.guides.push_back({{edge, at, 0.0f}, kGridColour});
  }
  // After the grid, so that the axes are drawn over the grid lines they lie on.
  constexpr float kAxisLength = 3.0f;
  for (int axis = 0; axis < 3; ++axis) {
    Vec3 tip{};
    tip[axis] = kAxisLength;
    scene.guides.push_back({{0.0f, 0.0f, 0.0f}, kAxisColours[axis]});
    scene.guides.push_back({tip, kAxisColours[axis]});
  }
  return scene;
}

}  // namespace KeloCore
