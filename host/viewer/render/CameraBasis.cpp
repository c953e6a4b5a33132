// Rendering: the camera basis and its fallbacks.
#include "host/viewer/render/CameraBasis.h"

#include <cmath>

namespace KeloRender {
namespace {

Vec3d Normalised(const Vec3d& v) { return (1.0 / Length(v)) * v; }

// Past this |forward.z| (about 25 degrees from vertical) world +z is too close to the view
// direction to give a steady up, so world +y takes over.
constexpr double kNearlyVertical = 0.9;

}  // namespace

CameraBasis MakeCameraBasis(const KeloCore::CameraFrame& frame) {
  const KeloCore::CameraFrame fallback = KeloCore::Camera::DefaultFrame();
  CameraBasis basis;

  Vec3d eye = Widen(frame.position);
  Vec3d target = Widen(frame.target);
  if (!IsFinite(eye) || !IsFinite(target)) {
    basis.frameNotFinite = true;
    eye = Widen(fallback.position);
    target = Widen(fallback.target);
  }
  basis.eye = eye;

  const Vec3d toTarget = target - eye;
  if (Length(toTarget) > 0.0) {
    basis.forward = Normalised(toTarget);
  } else {
    basis.noDirection = true;
    basis.forward = Normalised(Widen(fallback.target) - Widen(fallback.position));
  }

  Vec3d up = Widen(frame.up);
  if (!IsFinite(up)) {
    basis.upNotFinite = true;
  } else if (Length(up) == 0.0) {
    basis.upZero = true;
  } else if (Length(Cross(Normalised(up), basis.forward)) <= kParallelSine) {
    basis.upParallel = true;
  }
  if (basis.UsesFallbackUp()) {
    up = std::abs(basis.forward[2]) > kNearlyVertical ? Vec3d{0.0, 1.0, 0.0} : Vec3d{0.0, 0.0, 1.0};
  }

  basis.right = Normalised(Cross(basis.forward, Normalised(up)));
  basis.up = Cross(basis.right, basis.forward);
  return basis;
}

}  // namespace KeloRender
