// View commands: GetCameraPosition.
#include "commands/GetCameraPosition.h"

namespace Kelo::ViewScriptCommands {

// Hands the base template its three texts; the run inherited from CameraQuery appends frame row 0
// to the result.
GetCameraPosition::GetCameraPosition()
    : CameraQuery({"GetCameraPosition", "Gets the camera's position vector.",
                   "The camera position vector."}) {}

GetCameraPosition::~GetCameraPosition() = default;

}  // namespace Kelo::ViewScriptCommands
