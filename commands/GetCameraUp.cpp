// View commands: GetCameraUp.
#include "commands/GetCameraUp.h"

namespace Kelo::ViewScriptCommands {

// Registers as GetCameraUpVector, unlike the class name; the inherited run reads frame row 2.
GetCameraUp::GetCameraUp()
    : CameraQuery({"GetCameraUpVector", "Gets the camera's up vector.", "The camera up vector."}) {}

GetCameraUp::~GetCameraUp() = default;

}  // namespace Kelo::ViewScriptCommands
