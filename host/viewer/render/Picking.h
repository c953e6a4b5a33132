// Rendering: what lies under a pixel of a picture, found by casting a ray from the eye.
//
// The ray goes through the centre of pixel (column, row) of a picture of the given size, taken
// with the same camera basis, field of view and near and far planes as RenderImage() uses. A
// triangle is hit where the ray passes through it; a line segment or a point is hit when its
// picture comes within half the pick aperture (in pixels, at least half a pixel) of the pixel's
// centre, so thin things can be picked and a wider aperture picks what a narrower one misses.
// What the clip plane removes cannot be picked, nor can models that are not visible. The nearest
// hit to the eye wins.
#pragma once

#include <cstddef>
#include <optional>

#include "kelo/render/Export.h"
#include "kelo/render/OffscreenRenderer.h"
#include "kelo/render/Vec3d.h"

namespace KeloRender {

enum class PrimitiveKind { kTriangle, kLine, kPoint };

// "triangle", "line", "point".
KELO_RENDER_EXPORT const char* PrimitiveKindName(PrimitiveKind kind);

struct PickHit {
  Vec3d
      point{};  // in world coordinates: on the triangle, or the nearest point of the line or point
  std::size_t mesh = 0;  // index in Scene::meshes
  PrimitiveKind kind = PrimitiveKind::kTriangle;
  std::size_t primitive = 0;  // index among the mesh's primitives of that kind
  double distance = 0.0;      // from the eye to `point` (orthographic: from the eye's plane)
  std::size_t model = 0;      // index in ViewState::models; `mesh` is one of its scene's meshes
};

// What lies under pixel (column, row), rows counted from the top, of a width x height picture of
// `state`, with a pick aperture of `aperture` pixels. Throws std::invalid_argument as RenderImage()
// does for the size and for a pixel outside the picture.
KELO_RENDER_EXPORT std::optional<PickHit> Pick(const ViewState& state, int width, int height,
                                               int column, int row, int aperture);

}  // namespace KeloRender
