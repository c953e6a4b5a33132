// Rendering: the camera report, the frame a view was given as a script author reads it.
//
// Position, target and up are written with 17 significant digits, so each number reads back as
// exactly the float the camera holds; then the view direction and the distance from position to
// target, and one warning line for each defect the frame has (the same defects for which
// snapshots substitute a fallback, see CameraBasis.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kelo/render/Export.h"
#include "kelo/render/Vec3d.h"
#include "kelo/viewer/ViewerCore.h"

namespace KeloRender {

struct KELO_RENDER_EXPORT CameraReport {
  KeloCore::CameraFrame frame;
  Vec3d direction{};      // unit, position to target; zero when they coincide or are not finite
  double distance = 0.0;  // |target - position|
  std::vector<std::string> warnings;  // empty when the frame is sound
  // Set by the view's report when its clip plane is placed but clips nothing.
  std::optional<std::string> clipPlaneWarning;

  // Lines "position  x y z", "target    ...", "up        ...", "direction ...", "distance  d",
  // then "warning: ..." per warning, the clip plane's last; each line ends in '\n'.
  std::string ToText() const;
};

// Never throws for any frame values.
KELO_RENDER_EXPORT CameraReport MakeCameraReport(const KeloCore::CameraFrame& frame);

// `value` with 17 significant digits, the shortest form that always reads back exactly.
KELO_RENDER_EXPORT std::string FormatExact(double value);

}  // namespace KeloRender
