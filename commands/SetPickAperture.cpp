// View commands: SetPickAperture.
#include "commands/SetPickAperture.h"

#include <stdexcept>

#include "properties/Declaration.h"

namespace Kelo::ViewScriptCommands {

// Checks the new aperture and writes it to the viewer's static pick aperture, the value
// GetPickAperture reads back. No session or view is looked up, so the command also works without
// either.
SetPickAperture::SetPickAperture() {
  RegisterCommandInfo("SetPickAperture", Vek::ToWide("Sets a new pick aperture."));
  DeclareArgument<&SetPickAperture::SetAperture, &SetPickAperture::GetAperture>(
      this, "aperture", Vek::ToWide("The new aperture."));
  DeclareReturnValue<&SetPickAperture::SetReturnValue, &SetPickAperture::GetReturnValue>(
      this, Vek::ToWide("Success or failure."));
  ArgumentList arguments = MakeArgumentList("aperture");
  RegisterArgList(arguments, nullptr);
  returnValue = false;
}

SetPickAperture::~SetPickAperture() = default;

void SetPickAperture::RunImpl() {
  // The bound itself is refused: 4 throws, 5 is the smallest value accepted. The field's default
  // of 0 throws too, so the argument must be set before a run.
  if (aperture <= 4) throw std::invalid_argument("Please provide a value greater than 4.");
  KeloCore::ViewOpRayPick::APERTURE = aperture;
  returnValue = true;
}

std::size_t SetPickAperture::SizeOfImpl() const { return sizeof(SetPickAperture); }

}  // namespace Kelo::ViewScriptCommands
