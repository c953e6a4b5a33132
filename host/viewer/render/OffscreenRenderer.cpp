// Rendering: the geometry of a picture shared by the library and its worker, and its pixels.
#include "host/viewer/render/OffscreenRenderer.h"

#include <algorithm>
#include <cmath>

namespace KeloRender {
namespace {
// Holds the arithmetic that turns a field of view, picture size or scene bounds into drawing
// parameters, and reads single pixels out of a finished picture.
constexpr double kPi = 3.14159265358979323846;
}  // namespace

bool ClipPlaneClips(const KeloCore::ClipPlane& plane) {
  const Vec3d normal = Widen(plane.normal);
  const Vec3d root = Widen(plane.root);
  return IsFinite(normal) && IsFinite(root) && Length(normal) > 0.0 &&
         std::isfinite(Dot(normal, root));
}

double FocalLength(double fieldOfViewDegrees) {
  // Dividing by 360 halves the angle and converts degrees to radians at once: 90 degrees gives
  // tan(45 degrees), so a focal length of 1.
  return 1.0 / std::tan(fieldOfViewDegrees * kPi / 360.0);
}

float PointSize(int width, int height) {
  return std::max(3.0f, std::round(static_cast<float>(std::min(width, height)) / 100.0f));
}

float LineWidth(int width, int height) {
  return std::max(1.0f, std::round(static_cast<float>(std::min(width, height)) / 480.0f));
}

double OrthographicHalfHeight(const KeloCore::CameraFrame& frame, double fieldOfViewDegrees) {
  double distance = Length(Widen(frame.target) - Widen(frame.position));
  // Written as a negation so that a NaN distance is caught too.
  if (!(distance > 0.0) || !std::isfinite(distance)) distance = 1.0;
  return distance / FocalLength(fieldOfViewDegrees);
}

Rgb8 Image::At(int x, int y) const {
  // Rows are packed without padding, three bytes per pixel; x and y must lie inside the picture,
  // as nothing here checks them.
  const std::size_t offset = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[offset], rgb[offset + 1], rgb[offset + 2]};
}

std::uint8_t Image::AlphaAt(int x, int y) const {
  if (alpha.empty()) return 255;
  return alpha[static_cast<std::size_t>(y) * width + x];
}

DepthRange DepthRangeFor(const CameraBasis& basis, const KeloCore::Bounds& bounds) {
  // Empty bounds put a unit sphere around the eye, which keeps both planes positive.
  const Vec3d centre = bounds.empty ? basis.eye : Widen(bounds.Centre());
  const double distance = Length(centre - basis.eye);
  // A scene shrunk to a point still needs a sphere with room for depth.
  const double radius =
      std::max(bounds.empty ? 1.0 : bounds.Radius(), 1e-6 * std::max(1.0, distance));
  const double farPlane = 1.01 * (distance + radius);
  // With distance 10 and radius 2, far is 12.12 and near 4; with the eye inside the sphere the
  // first term is negative and the floor wins.
  return {std::max(0.5 * (distance - radius), farPlane * 1e-4), farPlane};
}

}  // namespace KeloRender
