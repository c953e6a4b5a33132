// Rendering: pictures of a scene from a camera frame, drawn by OSMesa in memory.
//
// No display or GPU is involved: OSMesa rasterises in software into a buffer this file owns, one
// OpenGL context per picture. What is drawn, in order: the scene's triangles, lit by a headlight
// and a fixed key light (both sides of every triangle lit, so cut-open models show their inside);
// its guide lines, unlit; then, when the rubber band is shown, its overlay. The same state and size
// always give the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/viewer/Scene.h"
#include "host/viewer/ViewerCore.h"
#include "host/viewer/render/CameraBasis.h"
#include "host/viewer/render/Export.h"

namespace KeloRender {

using Rgb8 = std::array<std::uint8_t, 3>;

// 8-bit RGB, rows from top to bottom.
struct KELO_RENDER_EXPORT Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  Rgb8 At(int x, int y) const;
};

// What a picture is taken of.
struct ViewState {
  // Shared with the view, so that a host may draw after it let go of the viewer lock; never null.
  std::shared_ptr<const KeloCore::Scene> scene;
  KeloCore::CameraFrame frame = KeloCore::Camera::DefaultFrame();
  // The kept side is the half-space the normal points towards: points p with
  // (p - root) . normal >= 0. A zero or non-finite normal, or a non-finite root, clips nothing.
  std::optional<KeloCore::ClipPlane> clipPlane;
  bool rubberbandShown = false;
};

// The vertical field of view; the horizontal one follows from the picture's width / height.
inline constexpr double kVerticalFieldOfViewDegrees = 45.0;
inline constexpr int kMaxImageSide = 8192;
inline constexpr Rgb8 kBackground = {30, 34, 42};
inline constexpr Rgb8 kRubberbandColour = {255, 214, 0};

// Near and far planes that hold the whole scene: with d the distance from the eye to the centre of
// the scene's bounding sphere and r its radius, far = 1.01 (d + r) and
// near = max(0.5 (d - r), far / 10000). The 0.5 keeps parts off the view axis (whose depth is less
// than their distance) inside; the floor keeps depth precision when the eye is inside the scene.
struct DepthRange {
  double nearPlane;
  double farPlane;
};
KELO_RENDER_EXPORT DepthRange DepthRangeFor(const CameraBasis& basis,
                                            const KeloCore::Bounds& bounds);

// Renders `state` at width x height pixels. The rubber band overlay is the outline of the rectangle
// inset by a quarter of the picture on each side, max(1, min(width, height) / 160) pixels thick,
// drawn over everything and never clipped.
// Throws std::invalid_argument when width or height is outside [1, kMaxImageSide] or the scene is
// null, std::runtime_error when OSMesa cannot give a context.
KELO_RENDER_EXPORT Image RenderImage(const ViewState& state, int width, int height);

}  // namespace KeloRender
