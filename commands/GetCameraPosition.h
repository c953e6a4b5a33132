// View commands: GetCameraPosition, which reads the camera position.
#pragma once

#include "commands/CameraQuery.h"

namespace Kelo::ViewScriptCommands {

class GetCameraPosition final : public CameraQuery<GetCameraPosition, CameraFrameVector::Position> {
 public:
  GetCameraPosition();
  ~GetCameraPosition() override;
};

}  // namespace Kelo::ViewScriptCommands
