// Rendering: the camera basis a picture is taken with, made from the camera's frame.
//
// The frame the viewer holds is whatever the commands were given: the up vector may be zero or
// parallel to the view direction, position may equal target, values may be infinite or NaN. The
// basis is always orthonormal and finite; where the frame cannot give one, a documented fallback
// stands in, and the basis records which, so the camera report can warn about exactly that.
#pragma once

#include "kelo/render/Export.h"
#include "kelo/render/Vec3d.h"
#include "kelo/viewer/ViewerCore.h"

namespace KeloRender {

// sin of the angle between up and the view direction at or below which the two count as parallel.
inline constexpr double kParallelSine = 1e-6;

struct CameraBasis {
  Vec3d eye{};
  Vec3d forward{};  // unit, from the eye into the scene
  Vec3d up{};       // unit, perpendicular to forward
  Vec3d right{};    // unit, forward x up

  // What the frame lacked, and so what was substituted:
  bool frameNotFinite = false;  // position or target not finite: the default frame's pair is used
  bool noDirection = false;     // position == target: the eye looks along the default direction
  bool upNotFinite = false;     // up not finite: fallback up
  bool upZero = false;          // up is the zero vector: fallback up
  bool upParallel = false;      // up parallel (or opposite) to the view direction: fallback up

  bool UsesFallbackUp() const { return upNotFinite || upZero || upParallel; }
};

// The basis for `frame`. The fallback up is world +z, or world +y when the view direction is within
// about 25 degrees of vertical; the default direction is that of Camera::DefaultFrame(). Never
// throws.
KELO_RENDER_EXPORT CameraBasis MakeCameraBasis(const KeloCore::CameraFrame& frame);

}  // namespace KeloRender
