// View commands: SetCameraUp.
#include "commands/SetCameraUp.h"

namespace Kelo::ViewScriptCommands {

// Supplies only the texts; the inherited run replaces frame row 2, handing it over unnormalized.
SetCameraUp::SetCameraUp()
    : CameraPlacement({"SetCameraUp", "Sets the camera up.", "Success or failure."}) {}

SetCameraUp::~SetCameraUp() = default;

}  // namespace Kelo::ViewScriptCommands
