// View commands: SetPickAperture, which gives the viewer a new pick aperture.
#pragma once

#include "commands/ViewCommandBase.h"

namespace Kelo::ViewScriptCommands {

class SetPickAperture final : public ViewCommandBase {
 public:
  SetPickAperture();
  ~SetPickAperture() override;
  // Throws std::invalid_argument "Please provide a value greater than 4." for an aperture of 4
  // or less; the viewer's aperture and the result are then untouched. There is no upper bound.
  void RunImpl() override;
  std::size_t SizeOfImpl() const override;

  int GetAperture() const { return aperture; }
  void SetAperture(int value) { aperture = value; }
  bool GetReturnValue() const { return returnValue; }
  void SetReturnValue(bool value) { returnValue = value; }

 private:
  int aperture = 0;
  bool returnValue = false;
};

}  // namespace Kelo::ViewScriptCommands
