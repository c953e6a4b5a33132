// View commands: GetCameraUp, which reads the camera's up vector.
//
// Scripts call it "GetCameraUpVector": this class is the command of that name.
#pragma once

#include "commands/CameraQuery.h"

namespace Kelo::ViewScriptCommands {

// The command "GetCameraUpVector".
class GetCameraUp final : public CameraQuery<GetCameraUp, CameraFrameVector::Up> {
 public:
  GetCameraUp();
  ~GetCameraUp() override;
};

}  // namespace Kelo::ViewScriptCommands
