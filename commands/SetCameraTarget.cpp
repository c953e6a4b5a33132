// View commands: SetCameraTarget.
#include "commands/SetCameraTarget.h"

namespace Kelo::ViewScriptCommands {

// Supplies only the texts; the inherited run replaces frame row 1, keeping position and up vector.
SetCameraTarget::SetCameraTarget()
    : CameraPlacement({"SetCameraTarget", "Sets the camera target.", "Success or failure."}) {}

SetCameraTarget::~SetCameraTarget() = default;

}  // namespace Kelo::ViewScriptCommands
