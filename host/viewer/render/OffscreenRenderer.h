// Rendering: pictures of a scene from a camera frame, drawn by OSMesa in a render worker process.
//
// No display or GPU is involved: OSMesa rasterises in software, in a worker process the library
// starts on the first picture (RenderClient.cpp, RenderWorker.cpp), so that the program may fork
// at any time and its children draw too. The worker keeps its contexts and the scenes' buffers
// warm between pictures: a scene crosses to it once, however its models move or change colour.
// What is drawn, in order, each visible model where its transform places it: its triangles, lit
// (see docs/rendering.md: a headlight and a key light that move with the eye, plus ambient light,
// summing to at most 1, both sides of every triangle lit alike) and textured where their mesh has
// a texture; the model's lines and points, unlit; its guide lines, unlit; then, when the rubber
// band is shown, its overlay. Anti-aliasing draws 4 x 4 samples per pixel (in tiles, for any
// size) and averages them. The same state, size and options always give the same bytes, in any
// process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelo/render/CameraBasis.h"
#include "kelo/render/Export.h"
#include "kelo/viewer/Scene.h"
#include "kelo/viewer/ViewerCore.h"

namespace KeloRender {

using Rgb8 = KeloCore::Rgb8;

// 8-bit RGB, rows from top to bottom, and for a picture on a transparent background its alpha;
// when asked for, each pixel's depth and model.
struct KELO_RENDER_EXPORT Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::vector<std::uint8_t> alpha;  // empty, or one per pixel (0: background only)
  // Empty, or one per pixel: the distance from the eye along the view direction to the nearest
  // of the pixel's samples that shows the model (guides and the rubber band are not the model),
  // +inf where none does.
  std::vector<float> depth;
  // Empty, or one per pixel: the index in ViewState::models of the model drawn there (where
  // depth is), -1 where the pixel shows none.
  std::vector<std::int32_t> modelIds;

  Rgb8 At(int x, int y) const;
  std::uint8_t AlphaAt(int x, int y) const;  // 255 when the picture has no alpha
};

// What a picture is taken of.
struct ViewState {
  // The view's models, their scenes shared with it, so that a host may draw after it let go of
  // the viewer lock; each scene never null, at most KeloCore::kMostModels of them. Those not
  // visible are not drawn.
  std::vector<KeloCore::Model> models;
  KeloCore::CameraFrame frame = KeloCore::Camera::DefaultFrame();
  // The kept side is the half-space the normal points towards: points p with
  // (p - root) . normal >= 0. A zero or non-finite normal, or a non-finite root, clips nothing.
  std::optional<KeloCore::ClipPlane> clipPlane;
  bool rubberbandShown = false;
  // Vertical, in degrees; the horizontal one follows from the picture's width / height.
  double fieldOfView = KeloCore::Camera::kDefaultFieldOfView;
  KeloCore::Projection projection = KeloCore::Projection::kPerspective;
  KeloCore::DrawStyle style;
  KeloCore::Lighting lighting = KeloCore::Lighting::kDefault;
};

inline constexpr int kMaxImageSide = 8192;
inline constexpr Rgb8 kBackground = {30, 34, 42};

// How a picture is drawn, beyond what it shows.
struct RenderOptions {
  // Supersampling, 4 x 4 samples per pixel, for pictures of any size; else one sample per pixel.
  bool antialias = true;
  Rgb8 background = kBackground;
  // The background is left out (alpha 0) and the picture keeps its alpha channel; drawn pixels
  // keep their colour, edges are partly transparent.
  bool transparent = false;
  // Fill Image::depth and Image::modelIds.
  bool depthAndIds = false;
};

// A model's points are drawn PointSize pixels wide and its lines LineWidth pixels wide in a
// width x height picture: 1 % and 1/480 of its shorter side, rounded, at least 3 and 1, so that
// they stay as visible in a large picture as in a small one (3 and 1 at 160 x 120, 5 and 1 at
// 640 x 480, 11 and 2 at 1920 x 1080).
KELO_RENDER_EXPORT float PointSize(int width, int height);
KELO_RENDER_EXPORT float LineWidth(int width, int height);
inline constexpr Rgb8 kRubberbandColour = {255, 214, 0};
// The edges drawn over the surface (KeloCore::DrawMode::kSurfaceWithEdges).
inline constexpr Rgb8 kEdgeColour = {20, 22, 26};

// Near and far planes that hold the whole scene (the visible models): with d the distance from
// the eye to the centre of the bounding sphere of their box and r its radius, far = 1.01 (d + r)
// and near = max(0.5 (d - r), far / 10000). The 0.5 keeps parts off the view axis (whose depth is
// less than their distance) inside; the floor keeps depth precision when the eye is inside the
// scene.
struct DepthRange {
  double nearPlane;
  double farPlane;
};
KELO_RENDER_EXPORT DepthRange DepthRangeFor(const CameraBasis& basis,
                                            const KeloCore::Bounds& bounds);

// Whether `plane` clips: its normal is finite and not zero, and its root finite. Never throws.
KELO_RENDER_EXPORT bool ClipPlaneClips(const KeloCore::ClipPlane& plane);

// The vertical field of view as a focal length: 1 / tan(fov / 2).
KELO_RENDER_EXPORT double FocalLength(double fieldOfViewDegrees);

// Half the height an orthographic picture of `frame` shows, in world units: what a perspective
// one shows at the target's depth (KeloCore::Projection). Positive and finite for any frame (a
// frame without a distance counts as one unit away).
KELO_RENDER_EXPORT double OrthographicHalfHeight(const KeloCore::CameraFrame& frame,
                                                 double fieldOfViewDegrees);

// A signal handler ran while a picture was being drawn: the picture was given up (its worker
// ended; the next picture starts another). A program whose handlers only note the signal (as
// Python's do) looks at what they noted, then asks again or stops.
class KELO_RENDER_EXPORT RenderInterrupted : public std::runtime_error {
 public:
  RenderInterrupted();
};

// Renders `state` at width x height pixels. The rubber band overlay is the outline of the rectangle
// inset by a quarter of the picture on each side, max(1, min(width, height) / 160) pixels thick,
// drawn over everything and never clipped.
// Throws std::invalid_argument when width or height is outside [1, kMaxImageSide], a model's
// scene is null, there are more than KeloCore::kMostModels models or a transform has a fault
// (KeloCore::TransformFault); std::runtime_error when the render worker cannot be started, when it
// dies twice on this picture (a first death restarts it and the picture is drawn again), or when
// OSMesa fails; RenderInterrupted when a signal handler ran meanwhile. Threads may call it at once:
// pictures are drawn one at a time.
KELO_RENDER_EXPORT Image RenderImage(const ViewState& state, int width, int height,
                                     const RenderOptions& options = {});

// The process id of this process's render worker, or 0 before the first picture (and in a forked
// child before its own first picture). Never throws.
KELO_RENDER_EXPORT int RenderWorkerProcess();

// The worker program to start from now on; empty for the one installed beside the library
// (kelo-render-worker in <libexecdir>/kelo/, found from the library's own place). A worker already
// running is kept until it dies. Never throws.
KELO_RENDER_EXPORT void SetRenderWorkerProgram(const std::string& path);

}  // namespace KeloRender
