// View commands: GetCameraUp, which reads the camera's up vector (script name "GetCameraUpVector").
#pragma once

#include "commands/CameraQuery.h"

namespace Kelo::ViewScriptCommands {

class GetCameraUp final : public CameraQuery<GetCameraUp, FrameThird::Up> {
 public:
  GetCameraUp();
  ~GetCameraUp() override;
};

}  // namespace Kelo::ViewScriptCommands
