// Module: the view commands in the order the host receives them.
#pragma once

#include "commands/GetCameraPosition.h"
#include "commands/GetCameraTarget.h"
#include "commands/GetCameraUp.h"
#include "commands/GetPickAperture.h"
#include "commands/SetCameraAnimate.h"
#include "commands/SetCameraPosition.h"
#include "commands/SetCameraTarget.h"
#include "commands/SetCameraUp.h"
#include "commands/SetClipPlane.h"
#include "commands/SetPickAperture.h"
#include "commands/ToggleRubberband.h"
#include "commands/UnSetClipPlane.h"
#include "module/Registration.h"

namespace Kelo::ViewScriptCommands {

// The order is the host's contract: target before position, the rubber band before the plane.
// Each class answers to its own name in scripts, but for GetCameraUp, whose script name is
// "GetCameraUpVector".
using ViewCommands = CommandList<GetCameraPosition, GetCameraTarget, GetCameraUp, GetPickAperture,
                                 SetCameraAnimate, SetCameraTarget, SetCameraPosition, SetCameraUp,
                                 SetPickAperture, ToggleRubberband, SetClipPlane, UnSetClipPlane>;

}  // namespace Kelo::ViewScriptCommands
