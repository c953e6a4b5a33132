// View commands: UnSetClipPlane, which removes the 3D view's clip plane.
#pragma once

#include "commands/ViewCommandBase.h"

namespace Kelo::ViewScriptCommands {

class UnSetClipPlane final : public ViewCommandBase {
 public:
  UnSetClipPlane();
  ~UnSetClipPlane() override;
  // Also succeeds when no plane is placed. Throws std::runtime_error "3D View is missing"
  // without a view, leaving the result as it was.
  void RunImpl() override;
  std::size_t SizeOfImpl() const override;

  bool GetReturnValue() const { return returnValue; }
  void SetReturnValue(bool value) { returnValue = value; }

 private:
  bool returnValue = false;
};

}  // namespace Kelo::ViewScriptCommands
