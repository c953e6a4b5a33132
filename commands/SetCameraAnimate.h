// View commands: SetCameraAnimate, which switches the camera's animation on or off.
#pragma once

#include "commands/ViewCommandBase.h"

namespace Kelo::ViewScriptCommands {

class SetCameraAnimate final : public ViewCommandBase {
 public:
  SetCameraAnimate();
  ~SetCameraAnimate() override;
  // Hands `on` to the camera whatever its state. Throws std::runtime_error "Camera is missing",
  // leaving the result as it was, without a camera.
  void RunImpl() override;
  std::size_t SizeOfImpl() const override;

  bool GetOn() const { return on; }
  void SetOn(bool value) { on = value; }
  bool GetReturnValue() const { return returnValue; }
  void SetReturnValue(bool value) { returnValue = value; }

 private:
  bool on = false;
  bool returnValue = false;
};

}  // namespace Kelo::ViewScriptCommands
