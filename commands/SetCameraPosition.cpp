// View commands: SetCameraPosition.
#include "commands/SetCameraPosition.h"

namespace Kelo::ViewScriptCommands {

// Supplies only the texts; the inherited run replaces frame row 0 and hands target and up back
// unchanged.
SetCameraPosition::SetCameraPosition()
    : CameraPlacement({"SetCameraPosition", "Sets the camera position.", "Success or failure"}) {}

SetCameraPosition::~SetCameraPosition() = default;

}  // namespace Kelo::ViewScriptCommands
