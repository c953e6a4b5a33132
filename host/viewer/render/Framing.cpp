// Rendering: framing the scene.
#include "host/viewer/render/Framing.h"

#include <cmath>

#include "host/viewer/render/CameraBasis.h"
#include "host/viewer/render/Vec3d.h"

namespace KeloRender {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInverseSqrt3 = 0.57735026918962576;
// The share of the picture's height (and of a square picture's width) the framed box spans, so
// that a model's silhouette never touches the picture's border.
constexpr double kFill = 0.9;
// How far beyond the box's nearest corner the eye stays at least, as a share of that corner's
// depth in front of the box's centre.
constexpr double kEyeClearance = 1.05;

KeloCore::Vec3 Narrow(const Vec3d& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// The frame looking along `forward` at `centre` in which every point `eachPoint` gives (as an
// offset from the centre, to a callback) lies inside the picture: the eye as near as that lets
// it (perspective) or the shown height as small (orthographic), and beyond the nearest point.
template <typename EachPoint>
KeloCore::CameraFrame Fitted(const Vec3d& forward, const KeloCore::Vec3& up, const Vec3d& centre,
                             double fieldOfView, KeloCore::Projection projection,
                             const EachPoint& eachPoint) {
  // The picture's axes as a snapshot takes them (up made perpendicular, fallbacks included).
  const CameraBasis basis = MakeCameraBasis({Narrow(centre - forward), Narrow(centre), up});
  const double reach = kFill * std::tan(fieldOfView * kPi / 360.0);
  double distance = 0.0;  // perspective: the least that puts every point inside the picture
  double extent = 0.0;    // orthographic: the largest offset of a point across the view
  double nearest = 0.0;   // the largest depth of a point in front of the centre
  eachPoint([&](const Vec3d& offset) {
    const double across =
        std::max(std::abs(Dot(offset, basis.right)), std::abs(Dot(offset, basis.up)));
    const double depth = Dot(offset, basis.forward);
    distance = std::max(distance, across / reach - depth);
    extent = std::max(extent, across);
    nearest = std::max(nearest, -depth);
  });
  // Orthographic pictures show the height a perspective one shows at the target's distance.
  if (projection == KeloCore::Projection::kOrthographic) distance = extent / reach;
  distance = std::max(distance, kEyeClearance * nearest);
  // Nothing with an extent (no point, or one): a view with room around it.
  if (!(distance > 0.0) || !std::isfinite(distance)) distance = 1.0 / reach;
  const Vec3d eye = centre - distance * basis.forward;
  return {Narrow(eye), Narrow(centre), up};
}

Vec3d CentreOf(const KeloCore::Bounds& bounds) {
  return bounds.empty ? Vec3d{0.0, 0.0, 0.0} : Widen(bounds.Centre());
}

// The eight corners of `bounds`, as offsets from its centre.
auto CornersOf(const KeloCore::Bounds& bounds) {
  return [&bounds](const auto& take) {
    if (bounds.empty) return;
    const Vec3d half = Widen(bounds.max) - CentreOf(bounds);
    for (const double sx : {-1.0, 1.0}) {
      for (const double sy : {-1.0, 1.0}) {
        for (const double sz : {-1.0, 1.0}) take(Vec3d{sx * half[0], sy * half[1], sz * half[2]});
      }
    }
  };
}

// Every vertex (of triangles, lines, points) of the visible `models` where they are placed, as
// an offset from `centre`.
auto VerticesOf(const std::vector<KeloCore::Model>& models, const Vec3d& centre) {
  return [&models, centre](const auto& take) {
    for (const KeloCore::Model& model : models) {
      if (!model.visible) continue;
      const auto offer = [&](const KeloCore::Vec3& position) {
        take(Placed(model.transform, Widen(position)) - centre);
      };
      const KeloCore::Scene& scene = *model.scene;
      for (const KeloCore::SceneVertex& vertex : scene.triangles) offer(vertex.position);
      for (const KeloCore::GuideVertex& vertex : scene.lines) offer(vertex.position);
      for (const KeloCore::GuideVertex& vertex : scene.points) offer(vertex.position);
    }
  };
}

Vec3d Unit(const KeloCore::Vec3& v) {
  const Vec3d wide = Widen(v);
  return (1.0 / Length(wide)) * wide;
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
  return Fitted(MakeCameraBasis(current).forward, current.up, CentreOf(bounds), fieldOfView,
                projection, CornersOf(bounds));
}

KeloCore::CameraFrame FrameBoundsFrom(const NamedView& view, const KeloCore::Bounds& bounds,
                                      double fieldOfView, KeloCore::Projection projection) {
  return Fitted(Unit(view.direction), view.up, CentreOf(bounds), fieldOfView, projection,
                CornersOf(bounds));
}

KeloCore::CameraFrame FrameModels(const KeloCore::CameraFrame& current,
                                  const std::vector<KeloCore::Model>& models, double fieldOfView,
                                  KeloCore::Projection projection) {
  const Vec3d centre = CentreOf(KeloCore::VisibleBounds(models));
  return Fitted(MakeCameraBasis(current).forward, current.up, centre, fieldOfView, projection,
                VerticesOf(models, centre));
}

KeloCore::CameraFrame FrameModelsFrom(const NamedView& view,
                                      const std::vector<KeloCore::Model>& models,
                                      double fieldOfView, KeloCore::Projection projection) {
  const Vec3d centre = CentreOf(KeloCore::VisibleBounds(models));
  return Fitted(Unit(view.direction), view.up, centre, fieldOfView, projection,
                VerticesOf(models, centre));
}

}  // namespace KeloRender
