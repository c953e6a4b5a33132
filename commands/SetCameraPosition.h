// View commands: SetCameraPosition, which moves the camera to a new position.
#pragma once

#include "commands/CameraPlacement.h"

namespace Kelo::ViewScriptCommands {

class SetCameraPosition final
    : public CameraPlacement<SetCameraPosition, CameraFrameVector::Position> {
 public:
  SetCameraPosition();
  ~SetCameraPosition() override;
};

}  // namespace Kelo::ViewScriptCommands
