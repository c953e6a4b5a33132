// View commands: GetPickAperture.
#include "commands/GetPickAperture.h"

#include "properties/Declaration.h"

namespace Kelo::ViewScriptCommands {

// Registers a command without arguments whose run copies the viewer's static pick aperture into
// the result. It looks up no session or view, so unlike the camera queries it has no
// missing-camera failure.
GetPickAperture::GetPickAperture() {
  RegisterCommandInfo("GetPickAperture", Vek::ToWide("Returns the pick aperture."));
  DeclareReturnValue<&GetPickAperture::SetReturnValue, &GetPickAperture::GetReturnValue>(
      this, Vek::ToWide("The pick aperture."));
  ArgumentList none;
  RegisterArgList(none, nullptr);
}

GetPickAperture::~GetPickAperture() = default;

void GetPickAperture::RunImpl() { returnValue = KeloCore::ViewOpRayPick::APERTURE; }

std::size_t GetPickAperture::SizeOfImpl() const { return sizeof(GetPickAperture); }

}  // namespace Kelo::ViewScriptCommands
