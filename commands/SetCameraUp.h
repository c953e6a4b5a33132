// View commands: SetCameraUp, which gives the camera a new up vector.
#pragma once

#include "commands/CameraPlacement.h"

namespace Kelo::ViewScriptCommands {

class SetCameraUp final : public CameraPlacement<SetCameraUp, CameraFrameVector::Up> {
 public:
  SetCameraUp();
  ~SetCameraUp() override;
};

}  // namespace Kelo::ViewScriptCommands
