// Rendering: picking by ray.
#include "host/viewer/render/Picking.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "host/viewer/render/CameraBasis.h"

namespace KeloRender {
namespace {

// The camera as picking sees it: eye coordinates (right, up, depth) and the picture's pixels.
// Perspective rays start at the eye; orthographic ones start on the eye's plane and all run
// along the view direction.
class PickCamera {
 public:
  // Members initialise in declaration order, and that order matters: the depth range is computed
  // from basis_, and the scale reads orthographic_. The scale comes from the height alone and
  // serves both axes. In orthographic views it is pixels per world unit, so 600 rows over a half
  // height of 3 give 300 / 3 = 100. In perspective it is pixels per unit at depth 1, and ToPicture
  // divides it by the actual depth.
  PickCamera(const ViewState& state, int width, int height)
      : basis_(MakeCameraBasis(state.frame)),
        depth_(DepthRangeFor(basis_, KeloCore::VisibleBounds(state.models))),
        orthographic_(state.projection == KeloCore::Projection::kOrthographic),
        pixelsPerUnit_(orthographic_
                           ? height / 2.0 / OrthographicHalfHeight(state.frame, state.fieldOfView)
                           : FocalLength(state.fieldOfView) * height / 2.0),
        halfWidth_(width / 2.0),
        halfHeight_(height / 2.0) {}

  bool Orthographic() const { return orthographic_; }

  const CameraBasis& Basis() const { return basis_; }
  const DepthRange& Depth() const { return depth_; }

  // Projects the offset from the eye on each camera axis, so element 2 is depth along the view
  // direction, not straight-line distance. Picker::FromEye is the way back.
  Vec3d ToEye(const Vec3d& world) const {
    const Vec3d q = world - basis_.eye;
    return {Dot(q, basis_.right), Dot(q, basis_.up), Dot(q, basis_.forward)};
  }
  // Picture coordinates (x to the right, y down) of a point in front of the eye.
  std::array<double, 2> ToPicture(const Vec3d& eye) const {
    // The perspective division needs a depth that is not zero, which is why Line and Point apply
    // the near plane before they call this. With a scale of 500, a point 2 to the right at depth
    // 10 lands 500 / 10 * 2 = 100 pixels right of the centre.
    const double scale = orthographic_ ? pixelsPerUnit_ : pixelsPerUnit_ / eye[2];
    return {halfWidth_ + scale * eye[0], halfHeight_ - scale * eye[1]};
  }
  // Undoes ToPicture's offset and scale. The y term is reversed because rows grow downwards while
  // the up axis grows upwards.
  Vec3d RayOrigin(double x, double y) const {
    if (!orthographic_) return basis_.eye;
    return basis_.eye + ((x - halfWidth_) / pixelsPerUnit_) * basis_.right +
           ((halfHeight_ - y) / pixelsPerUnit_) * basis_.up;
  }
  Vec3d RayThrough(double x, double y) const {
    if (orthographic_) return basis_.forward;
    const double right = (x - halfWidth_) / pixelsPerUnit_;
    const double up = (halfHeight_ - y) / pixelsPerUnit_;
    const Vec3d direction = basis_.forward + right * basis_.right + up * basis_.up;
    // Scaled to unit length, so Triangle's t is a distance along the ray in both projections,
    // provided the camera's forward axis has unit length too.
    return (1.0 / Length(direction)) * direction;
  }

 private:
  CameraBasis basis_;
  DepthRange depth_;
  bool orthographic_;
  double pixelsPerUnit_;
  double halfWidth_;
  double halfHeight_;
};

// Keeps the side the normal points to, and the plane itself. With no plane, or one that
// ClipPlaneClips reports as not clipping, every point is kept.
bool Kept(const ViewState& state, const Vec3d& point) {
  if (!state.clipPlane || !ClipPlaneClips(*state.clipPlane)) return true;
  return Dot(point - Widen(state.clipPlane->root), Widen(state.clipPlane->normal)) >= 0.0;
}

// Tests primitives one at a time against a single pixel and remembers the nearest hit. It holds
// references to the view state and the camera, so both must outlive it. SetModel has to be called
// before a model's primitives are offered, because Offer stamps the current model index on the
// hit.
class Picker {
 public:
  Picker(const ViewState& state, const PickCamera& camera, double x, double y, double radius)
      : state_(state),
        camera_(camera),
        x_(x),
        y_(y),
        radius_(radius),
        origin_(camera.RayOrigin(x, y)),
        ray_(camera.RayThrough(x, y)) {}

  // The model whose primitives are offered next.
  void SetModel(std::size_t model) { model_ = model; }

  void Triangle(const Vec3d& a, const Vec3d& b, const Vec3d& c, std::size_t mesh,
                std::size_t index) {
    // Moeller-Trumbore, both sides.
    const Vec3d edge1 = b - a;
    const Vec3d edge2 = c - a;
    const Vec3d p = Cross(ray_, edge2);
    const double determinant = Dot(edge1, p);
    // Zero means the ray runs parallel to the triangle's plane or the triangle has no area.
    // Written as a negated comparison, the test also turns away a NaN determinant, which `== 0.0`
    // would let through. The sign is not looked at, so back faces are hit as well.
    if (!(std::abs(determinant) > 0.0)) return;
    const double inverse = 1.0 / determinant;
    const Vec3d s = origin_ - a;
    const double u = Dot(s, p) * inverse;
    // u is the weight of corner b and v that of corner c; a's is 1 - u - v. The point is inside
    // when none of the three is negative, and edges count as inside.
    if (u < 0.0 || u > 1.0) return;
    const Vec3d q = Cross(s, edge1);
    const double v = Dot(ray_, q) * inverse;
    if (v < 0.0 || u + v > 1.0) return;
    // t may be negative, for a triangle behind the ray's origin. That is not tested here: Offer
    // checks the point's depth against the near and far planes.
    const double t = Dot(edge2, q) * inverse;
    Offer(origin_ + t * ray_, mesh, PrimitiveKind::kTriangle, index);
  }

  // Works in the picture rather than in space: the segment is cut at the near plane, projected,
  // and its closest picture point to the pixel's centre is measured against the radius. That point
  // is then carried back to world coordinates for Offer.
  void Line(const Vec3d& a, const Vec3d& b, std::size_t mesh, std::size_t index) {
    Vec3d nearEnd = camera_.ToEye(a);
    Vec3d farEnd = camera_.ToEye(b);
    const double nearPlane = camera_.Depth().nearPlane;
    // After the swap only nearEnd can need cutting, and if farEnd is before the near plane the
    // whole segment is.
    if (nearEnd[2] > farEnd[2]) std::swap(nearEnd, farEnd);
    if (farEnd[2] < nearPlane) return;
    if (nearEnd[2] < nearPlane) {
      // The divisor is positive, since farEnd is at or beyond the plane and nearEnd before it.
      // With the plane at 1 and depths -1 and 3, cut is 2 / 4 = 0.5 and the new end lies at depth
      // 1.
      const double cut = (nearPlane - nearEnd[2]) / (farEnd[2] - nearEnd[2]);
      nearEnd = nearEnd + cut * (farEnd - nearEnd);
    }
    const std::array<double, 2> p = camera_.ToPicture(nearEnd);
    const std::array<double, 2> q = camera_.ToPicture(farEnd);
    const double dx = q[0] - p[0];
    const double dy = q[1] - p[1];
    const double squared = dx * dx + dy * dy;
    // A segment seen end-on projects to one point and has zero length here; it is then treated as
    // its near end instead of dividing by zero.
    double along = squared > 0.0 ? ((x_ - p[0]) * dx + (y_ - p[1]) * dy) / squared : 0.0;
    // Without the clamp, a pixel beyond an end would be measured against the endless line through
    // the segment.
    along = std::clamp(along, 0.0, 1.0);
    const double offX = p[0] + along * dx - x_;
    const double offY = p[1] + along * dy - y_;
    if (offX * offX + offY * offY > radius_ * radius_) return;
    // From the picture's parameter to the segment's: in perspective, depth is not linear in the
    // picture.
    const double t = camera_.Orthographic()
                         ? along
                         : along * nearEnd[2] / ((1.0 - along) * farEnd[2] + along * nearEnd[2]);
    // Worked in perspective with depths 1 and 3: the picture's midpoint, along = 0.5, gives t =
    // 0.5 / (1.5 + 0.5) = 0.25, so the point is at depth 1.5, not 2. t runs along the segment as
    // already cut.
    const Vec3d eyePoint = nearEnd + t * (farEnd - nearEnd);
    Offer(FromEye(eyePoint), mesh, PrimitiveKind::kLine, index);
  }

  void Point(const Vec3d& a, std::size_t mesh, std::size_t index) {
    const Vec3d eyePoint = camera_.ToEye(a);
    // Must come before ToPicture, which divides by this depth in perspective.
    if (eyePoint[2] < camera_.Depth().nearPlane) return;
    const std::array<double, 2> p = camera_.ToPicture(eyePoint);
    const double offX = p[0] - x_;
    const double offY = p[1] - y_;
    if (offX * offX + offY * offY > radius_ * radius_) return;
    Offer(a, mesh, PrimitiveKind::kPoint, index);
  }

  const std::optional<PickHit>& Best() const { return best_; }

 private:
  Vec3d FromEye(const Vec3d& e) const {
    const CameraBasis& basis = camera_.Basis();
    return basis.eye + e[0] * basis.right + e[1] * basis.up + e[2] * basis.forward;
  }

  // The common last step for all three kinds: drops points outside the depth range or clipped
  // away, then keeps the nearest.
  void Offer(const Vec3d& point, std::size_t mesh, PrimitiveKind kind, std::size_t index) {
    const double depth = Dot(point - camera_.Basis().eye, camera_.Basis().forward);
    if (depth < camera_.Depth().nearPlane || depth > camera_.Depth().farPlane) return;
    if (!Kept(state_, point)) return;
    // In perspective this is the straight distance to the eye, so of two points at equal depth the
    // one nearer the view axis wins.
    const double distance = camera_.Orthographic() ? depth : Length(point - camera_.Basis().eye);
    // On an exact tie the earlier offer stays. Pick goes through models and meshes in order, and
    // within a mesh through triangles, lines, then points.
    if (best_ && best_->distance <= distance) return;
    best_ = PickHit{point, mesh, kind, index, distance, model_};
  }

  const ViewState& state_;
  const PickCamera& camera_;
  double x_;
  double y_;
  double radius_;
  Vec3d origin_;
  Vec3d ray_;
  std::size_t model_ = 0;
  std::optional<PickHit> best_;
};

void CheckPixel(const char* which, int value, int side) {
  if (value < 0 || value >= side) {
    throw std::invalid_argument("pixel " + std::string(which) + " must be between 0 and " +
                                std::to_string(side - 1) + ", got " + std::to_string(value));
  }
}

}  // namespace

const char* PrimitiveKindName(PrimitiveKind kind) {
  switch (kind) {
    case PrimitiveKind::kTriangle: return "triangle";
    case PrimitiveKind::kLine: return "line";
    case PrimitiveKind::kPoint: return "point";
  }
  // Reached only by a value that is none of the enumerators; the caller still gets a valid string.
  return "triangle";
}

std::optional<PickHit> Pick(const ViewState& state, int width, int height, int column, int row,
                            int aperture) {
  if (width < 1 || width > kMaxImageSide || height < 1 || height > kMaxImageSide) {
    throw std::invalid_argument("the picture must be between 1 and " +
                                std::to_string(kMaxImageSide) + " pixels on each side, got " +
                                std::to_string(width) + " x " + std::to_string(height));
  }
  // Hidden models are checked too, and before the camera is built, as its depth range is computed
  // from the models.
  for (const KeloCore::Model& model : state.models) {
    if (model.scene == nullptr) throw std::invalid_argument("Pick: a model's scene is null");
  }
  CheckPixel("column", column, width);
  CheckPixel("row", row, height);
  const PickCamera camera(state, width, height);
  // Half a pixel is added to aim at the pixel's centre. An aperture of 5 gives a radius of 2.5;
  // zero or a negative one counts as 1, a radius of 0.5.
  Picker picker(state, camera, column + 0.5, row + 0.5, std::max(1, aperture) / 2.0);
  for (std::size_t index = 0; index < state.models.size(); ++index) {
    const KeloCore::Model& model = state.models[index];
    if (!model.visible) continue;
    const KeloCore::Scene& scene = *model.scene;
    // Positions are widened to double before the model's transform is applied, so hits and
    // distances are in world coordinates.
    const auto at = [&model](const KeloCore::Vec3& position) {
      return Placed(model.transform, Widen(position));
    };
    picker.SetModel(index);
    for (std::size_t mesh = 0; mesh < scene.meshes.size(); ++mesh) {
      const KeloCore::SceneMesh& part = scene.meshes[mesh];
      for (std::size_t i = 0; i < part.triangles.count; ++i) {
        // Ranges count whole triangles, three vertices each: with first = 10 and i = 2, the
        // vertices are 36 to 38. The index reported is i, relative to the mesh.
        const std::size_t first = 3 * (part.triangles.first + i);
        picker.Triangle(at(scene.triangles[first].position),
                        at(scene.triangles[first + 1].position),
                        at(scene.triangles[first + 2].position), mesh, i);
      }
      for (std::size_t i = 0; i < part.lines.count; ++i) {
        const std::size_t first = 2 * (part.lines.first + i);
        picker.Line(at(scene.lines[first].position), at(scene.lines[first + 1].position), mesh, i);
      }
      for (std::size_t i = 0; i < part.points.count; ++i)
        picker.Point(at(scene.points[part.points.first + i].position), mesh, i);
    }
  }
  return picker.Best();
}

}  // namespace KeloRender
