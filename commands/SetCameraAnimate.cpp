// View commands: SetCameraAnimate.
#include "commands/SetCameraAnimate.h"

#include <stdexcept>

#include "properties/Declaration.h"

namespace Kelo::ViewScriptCommands {

// Declares one argument and a success flag; each run then passes `on` to the camera of the active
// session's view and reports true once that call has returned.
SetCameraAnimate::SetCameraAnimate() {
  RegisterCommandInfo("SetCameraAnimate", Vek::ToWide("Turns camera animation on or off."));
  DeclareArgument<&SetCameraAnimate::SetOn, &SetCameraAnimate::GetOn>(
      this, "on", Vek::ToWide("An on/off value"));
  DeclareReturnValue<&SetCameraAnimate::SetReturnValue, &SetCameraAnimate::GetReturnValue>(
      this, Vek::ToWide("Success or failure."));
  ArgumentList arguments = MakeArgumentList("on");
  RegisterArgList(arguments, nullptr);
  returnValue = false;
}

SetCameraAnimate::~SetCameraAnimate() = default;

void SetCameraAnimate::RunImpl() {
  KeloCore::Camera* camera = FindCamera();
  // FindCamera also returns null for a missing session, view or camera provider, so this one
  // message covers all of those cases.
  if (camera == nullptr) throw std::runtime_error("Camera is missing");
  camera->SetAnimation(on);
  returnValue = true;
}

std::size_t SetCameraAnimate::SizeOfImpl() const { return sizeof(SetCameraAnimate); }

}  // namespace Kelo::ViewScriptCommands
