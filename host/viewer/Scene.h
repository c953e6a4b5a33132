// Viewer core: the scene a headless view shows, as plain data.
//
// A scene is a model (lit triangles, unlit line segments and points, grouped in meshes, with the
// textures its meshes show) and unlit guide lines (a ground grid, axes), in world coordinates,
// with no tie to any file format or drawing library: loaders fill it, renderers read it. The view
// holds its scene as a shared, immutable object, so replacing it is one pointer swap and a failed
// load can never leave a half-built scene behind.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelo/viewer/Export.h"
#include "kelo/viewer/ViewerCore.h"

namespace KeloCore {

// Colours are linear RGB, each channel in [0, 1].
using Colour = Vec3;

// A unit normal as three signed 16-bit fractions of kNormalScale, the form OpenGL reads as GL_SHORT
// normals: a third of the floats' size, and finer than any difference a picture can show.
using PackedNormal = std::array<std::int16_t, 3>;
inline constexpr float kNormalScale = 32767.0f;
// `unit` is expected of length 1; components are clamped to [-1, 1], rounded half away from zero;
// NaN (never given) packs as 0 rather than as whatever a cast of it would give. Inline: loaders
// pack one per triangle vertex.
inline PackedNormal PackNormal(const Vec3& unit) {
  PackedNormal packed{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const float component = std::isnan(unit[axis]) ? 0.0f : unit[axis];
    const float scaled = std::clamp(component, -1.0f, 1.0f) * kNormalScale;
    packed[axis] = static_cast<std::int16_t>(scaled + std::copysign(0.5f, scaled));
  }
  return packed;
}
KELO_CORE_EXPORT Vec3 UnpackNormal(const PackedNormal& normal);

// 8-bit RGBA, as a triangle vertex's colour is kept.
using Rgba8 = std::array<std::uint8_t, 4>;
KELO_CORE_EXPORT Rgba8 PackColour(const Colour& colour);

// Memory for the big arrays of a scene. Arrays of kLargeArrayBytes and more are mapped from the
// system in whole 2 MB pages where it allows (transparent huge pages on request): a model of a
// million triangles then takes dozens of page faults to fill instead of tens of thousands, which
// is a good part of its load time. Smaller arrays come from the ordinary heap.
inline constexpr std::size_t kLargeArrayBytes = std::size_t{4} << 20;
inline constexpr std::size_t kLargeArrayAlignment = std::size_t{2} << 20;
KELO_CORE_EXPORT void* AllocateLargeArray(std::size_t bytes);  // throws std::bad_alloc
KELO_CORE_EXPORT void FreeLargeArray(void* memory, std::size_t bytes) noexcept;

// While one of these lives, the calling thread's next large-array allocation of exactly `bytes`
// gets `pages` instead of new memory: AdoptLargeArray() below. `pages` must be what
// FreeLargeArray() can unmap: at a kLargeArrayAlignment boundary, with the mapping running on to
// the next one.
class KELO_CORE_EXPORT LargeArrayAdoption {
 public:
  LargeArrayAdoption(void* pages, std::size_t bytes) noexcept;
  ~LargeArrayAdoption();
  LargeArrayAdoption(const LargeArrayAdoption&) = delete;
  LargeArrayAdoption& operator=(const LargeArrayAdoption&) = delete;
  // The pages for an allocation of `bytes`, taken once; null when none waits.
  static void* Take(std::size_t bytes) noexcept;
};

template <typename T>
struct LargeArrayAllocator {
  using value_type = T;
  LargeArrayAllocator() = default;
  template <typename U>
  explicit LargeArrayAllocator(const LargeArrayAllocator<U>& /*other*/) {}
  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    if (void* adopted = LargeArrayAdoption::Take(count * sizeof(T)))
      return static_cast<T*>(adopted);
    return static_cast<T*>(AllocateLargeArray(count * sizeof(T)));
  }
  void deallocate(T* memory, std::size_t count) noexcept {
    FreeLargeArray(memory, count * sizeof(T));
  }
  template <typename U, typename... Arguments>
  void construct(U* at, Arguments&&... arguments) {
    // An element made from itself is one whose bytes are adopted pages (AdoptLargeArray()): it
    // is there already, and writing it would copy a page of a private file mapping. Decided by
    // an address, inline: a check per element costs a call nowhere.
    if constexpr (sizeof...(Arguments) == 1 &&
                  (std::is_same_v<std::decay_t<Arguments>, U> && ...)) {
      if (static_cast<const void*>(std::addressof(arguments...)) == at) return;
    }
    ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
  }
  friend bool operator==(const LargeArrayAllocator&, const LargeArrayAllocator&) { return true; }
  friend bool operator!=(const LargeArrayAllocator&, const LargeArrayAllocator&) { return false; }
};

template <typename T>
using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

// An array whose `count` elements are the bytes at `pages` (mapped as LargeArrayAdoption asks,
// for kLargeArrayBytes and more), without copying them; smaller arrays are copied. A loader that
// maps a file of scene data hands it over this way.
template <typename T>
LargeArray<T> AdoptLargeArray(T* pages, std::size_t count) {
  static_assert(std::is_trivially_copyable_v<T>, "only plain data can be adopted as it lies");
  LargeArray<T> array;
  if (count * sizeof(T) < kLargeArrayBytes) {
    array.assign(pages, pages + count);
    return array;
  }
  const LargeArrayAdoption adoption(pages, count * sizeof(T));
  return LargeArray<T>(pages, pages + count);  // each element made from itself, where it lies
}

// A vertex of a triangle, 20 bytes: big models hold three per triangle.
struct SceneVertex {
  Vec3 position;
  PackedNormal normal;
  std::int16_t unused = 0;  // keeps positions 4-byte aligned in an array
};

// A vertex of an unlit primitive: a guide line, or a model's line segment or point.
struct GuideVertex {
  Vec3 position;
  Colour colour;
};

// Texture coordinates: u across the image from its left edge, v up from its bottom edge.
using TexCoord = std::array<float, 2>;

// An image a mesh shows: 8-bit RGBA, rows from bottom to top (as texture coordinates count them).
struct SceneTexture {
  std::string name;  // the file (or embedded texture) it was read from, for messages
  int width = 0;
  int height = 0;
  LargeArray<std::uint8_t> rgba;
};

// A run of consecutive primitives in one of the scene's arrays: [first, first + count).
struct PrimitiveRange {
  std::size_t first = 0;
  std::size_t count = 0;
};

// One mesh of the model: its triangles, line segments and points are ranges of the scene's arrays
// (counted in primitives, not vertices).
struct SceneMesh {
  std::string name;
  PrimitiveRange triangles;
  PrimitiveRange lines;
  PrimitiveRange points;
  // The colour of its primitives, unless the scene has colours per vertex.
  Colour colour{0.72f, 0.72f, 0.74f};
  // Index into Scene::textures, or kNoTexture; a textured mesh's triangles have texture
  // coordinates.
  std::size_t texture = kNoTexture;

  static constexpr std::size_t kNoTexture = static_cast<std::size_t>(-1);
};

// An axis-aligned box; empty until a point is included.
struct KELO_CORE_EXPORT Bounds {
  Vec3 min{};
  Vec3 max{};
  bool empty = true;

  void Include(const Vec3& point);
  // Grows to hold `other` too (nothing when it is empty).
  void Include(const Bounds& other);
  Vec3 Centre() const;
  // Half the diagonal: the radius of the sphere around Centre() that holds the box.
  double Radius() const;
};

struct KELO_CORE_EXPORT Scene {
  // What the scene came from, for messages: a file path, or "default scene".
  std::string name;
  // Three consecutive vertices per triangle. Normals are of unit length and on the side the
  // triangle's winding (counter-clockwise) faces.
  LargeArray<SceneVertex> triangles;
  // Empty when every mesh is drawn in its one colour; otherwise one per vertex of `triangles`.
  LargeArray<Rgba8> triangleColours;
  // Empty when no mesh is textured; otherwise one per vertex of `triangles`.
  LargeArray<TexCoord> texCoords;
  // The model's line segments, two consecutive vertices each, and its points, one vertex each.
  std::vector<GuideVertex> lines;
  std::vector<GuideVertex> points;
  // Every primitive above belongs to exactly one mesh; meshes are in file order.
  std::vector<SceneMesh> meshes;
  std::vector<SceneTexture> textures;
  // Two consecutive vertices per segment. Guides are drawn over one another in order and are
  // hidden by triangles in front of them, but never hide anything themselves.
  std::vector<GuideVertex> guides;

  std::size_t TriangleCount() const { return triangles.size() / 3; }
  std::size_t LineCount() const { return lines.size() / 2; }
  std::size_t PointCount() const { return points.size(); }
  // The box around the model and the guides.
  Bounds GetBounds() const;
};

// `point` as `transform` places it.
KELO_CORE_EXPORT Vec3 Placed(const Transform& transform, const Vec3& point);

// The box around `bounds` as `transform` places it: the box of its placed corners.
KELO_CORE_EXPORT Bounds PlacedBounds(const Transform& transform, const Bounds& bounds);

// The box around the visible models in the world: each one's box, its corners placed.
KELO_CORE_EXPORT Bounds VisibleBounds(const std::vector<Model>& models);

// A cube of side 1.5 standing on the origin ([-0.75, 0.75]^2 x [0, 1.5]), each face that looks
// along +x, +y or +z tinted in that axis's colour, on a ground grid of 10 x 10 unit cells in the z
// = 0 plane, with the x, y and z axes from the origin to length 3 in red, green and blue.
KELO_CORE_EXPORT Scene MakeDefaultScene();

}  // namespace KeloCore
