// Viewer core: the scene a headless view shows, as plain data.
//
// A scene is lit triangles (the model) and unlit guide lines (a ground grid, axes), in world
// coordinates, with no tie to any file format or drawing library: loaders fill it, renderers read
// it. The view holds its scene as a shared, immutable object, so replacing it is one pointer swap
// and a failed load can never leave a half-built scene behind.
#pragma once

#include <string>
#include <vector>

#include "host/viewer/Export.h"
#include "host/viewer/ViewerCore.h"

namespace KeloCore {

// Colours are linear RGB, each channel in [0, 1].
using Colour = Vec3;

struct SceneVertex {
  Vec3 position;
  Vec3 normal;
  Colour colour;
};

struct GuideVertex {
  Vec3 position;
  Colour colour;
};

// An axis-aligned box; empty until a point is included.
struct KELO_CORE_EXPORT Bounds {
  Vec3 min{};
  Vec3 max{};
  bool empty = true;

  void Include(const Vec3& point);
  Vec3 Centre() const;
  // Half the diagonal: the radius of the sphere around Centre() that holds the box.
  double Radius() const;
};

struct KELO_CORE_EXPORT Scene {
  // What the scene came from, for messages: a file path, or "default scene".
  std::string name;
  // Three consecutive vertices per triangle.
  std::vector<SceneVertex> triangles;
  // Two consecutive vertices per segment. Guides are drawn over one another in order and are
  // hidden by triangles in front of them, but never hide anything themselves.
  std::vector<GuideVertex> guides;

  std::size_t TriangleCount() const { return triangles.size() / 3; }
  Bounds GetBounds() const;
};

// A cube of side 1.5 standing on the origin ([-0.75, 0.75]^2 x [0, 1.5]), each face that looks
// along +x, +y or +z tinted in that axis's colour, on a ground grid of 10 x 10 unit cells in the z
// = 0 plane, with the x, y and z axes from the origin to length 3 in red, green and blue.
KELO_CORE_EXPORT Scene MakeDefaultScene();

}  // namespace KeloCore
