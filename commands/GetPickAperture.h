// View commands: GetPickAperture, which reads the viewer's pick aperture.
#pragma once

#include "commands/ViewCommandBase.h"

namespace Kelo::ViewScriptCommands {

class GetPickAperture final : public ViewCommandBase {
 public:
  GetPickAperture();
  ~GetPickAperture() override;
  // Stores the current aperture, as a double, in the result. Raises nothing.
  void RunImpl() override;
  std::size_t SizeOfImpl() const override;

  double GetReturnValue() const { return returnValue; }
  void SetReturnValue(double value) { returnValue = value; }

 private:
  double returnValue = 0.0;
};

}  // namespace Kelo::ViewScriptCommands
