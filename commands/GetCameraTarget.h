// View commands: GetCameraTarget, which reads the point the camera looks at.
#pragma once

#include "commands/CameraQuery.h"

namespace Kelo::ViewScriptCommands {

class GetCameraTarget final : public CameraQuery<GetCameraTarget, CameraFrameVector::Target> {
 public:
  GetCameraTarget();
  ~GetCameraTarget() override;
};

}  // namespace Kelo::ViewScriptCommands
