// View commands: SetCameraTarget, which points the camera at a new target.
#pragma once

#include "commands/CameraPlacement.h"

namespace Kelo::ViewScriptCommands {

class SetCameraTarget final : public CameraPlacement<SetCameraTarget, CameraFrameVector::Target> {
 public:
  SetCameraTarget();
  ~SetCameraTarget() override;
};

}  // namespace Kelo::ViewScriptCommands
