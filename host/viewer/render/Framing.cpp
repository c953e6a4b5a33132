// Rendering: framing the scene.
#include "host/viewer/render/Framing.h"

#include <cmath>

#include "host/viewer/render/CameraBasis.h"
#include "host/viewer/render/Vec3d.h"

namespace KeloRender {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInverseSqrt3 = 0.57735026918962576;
// The sphere is framed from 5 % further than where it would touch the view's edges, so that a
// model's silhouette never touches the picture's border.
constexpr double kMargin = 1.05;

KeloCore::Vec3 Narrow(const Vec3d& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

KeloCore::CameraFrame Framed(const Vec3d& forward, const KeloCore::Vec3& up,
                             const KeloCore::Bounds& bounds, double fieldOfView,
                             KeloCore::Projection projection) {
  const Vec3d centre = bounds.empty ? Vec3d{0.0, 0.0, 0.0} : Widen(bounds.Centre());
  double radius = bounds.empty ? 1.0 : bounds.Radius();
  // A scene that is one point still gets a view with room around it.
  if (!(radius > 0.0) || !std::isfinite(radius)) radius = 1.0;
  const double halfAngle = fieldOfView * kPi / 360.0;
  const double distance = kMargin * radius /
                          (projection == KeloCore::Projection::kOrthographic ? std::tan(halfAngle)
                                                                             : std::sin(halfAngle));
  const Vec3d eye = centre - distance * forward;
  return {Narrow(eye), Narrow(centre), up};
}

}  // namespace

const std::vector<NamedView>& NamedViews() {
  static const std::vector<NamedView> views = {
      {"front", {0, 1, 0}, {0, 0, 1}},
      {"back", {0, -1, 0}, {0, 0, 1}},
      {"left", {1, 0, 0}, {0, 0, 1}},
      {"right", {-1, 0, 0}, {0, 0, 1}},
      {"top", {0, 0, -1}, {0, 1, 0}},
      {"bottom", {0, 0, 1}, {0, 1, 0}},
      {"iso",
       {-static_cast<float>(kInverseSqrt3), static_cast<float>(kInverseSqrt3),
        -static_cast<float>(kInverseSqrt3)},
       {0, 0, 1}},
  };
  return views;
}

const NamedView* FindNamedView(const std::string& name) {
  for (const NamedView& view : NamedViews()) {
    if (name == view.name) return &view;
  }
  return nullptr;
}

KeloCore::CameraFrame FrameBounds(const KeloCore::CameraFrame& current,
                                  const KeloCore::Bounds& bounds, double fieldOfView,
                                  KeloCore::Projection projection) {
  return Framed(MakeCameraBasis(current).forward, current.up, bounds, fieldOfView, projection);
}

KeloCore::CameraFrame FrameBoundsFrom(const NamedView& view, const KeloCore::Bounds& bounds,
                                      double fieldOfView, KeloCore::Projection projection) {
  const Vec3d direction = Widen(view.direction);
  return Framed((1.0 / Length(direction)) * direction, view.up, bounds, fieldOfView, projection);
}

}  // namespace KeloRender
