// View commands: GetCameraTarget.
#include "commands/GetCameraTarget.h"

namespace Kelo::ViewScriptCommands {

// Supplies only the texts; the inherited run reads row 1 of the camera frame, the value of
// CameraFrameVector::Target.
GetCameraTarget::GetCameraTarget()
    : CameraQuery(
          {"GetCameraTarget", "Gets the camera's target vector.", "The camera target vector."}) {}

GetCameraTarget::~GetCameraTarget() = default;

}  // namespace Kelo::ViewScriptCommands
