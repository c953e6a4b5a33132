// View commands: UnSetClipPlane.
#include "commands/UnSetClipPlane.h"

#include <stdexcept>

#include "properties/Declaration.h"

namespace Kelo::ViewScriptCommands {

// Takes the clip plane off the active session's 3D view, undoing what SetClipPlane placed. It has
// no arguments, so it registers an empty list.
UnSetClipPlane::UnSetClipPlane() {
  RegisterCommandInfo("UnSetClipPlane", Vek::ToWide("Unsets/removes the clip plane of the view."));
  DeclareReturnValue<&UnSetClipPlane::SetReturnValue, &UnSetClipPlane::GetReturnValue>(
      this, Vek::ToWide("Success or failure"));
  ArgumentList none;
  RegisterArgList(none, nullptr);
  returnValue = false;
}

UnSetClipPlane::~UnSetClipPlane() = default;

void UnSetClipPlane::RunImpl() {
  VekVizCore::IView3D* view = FindView3D();
  if (view == nullptr) throw std::runtime_error("3D View is missing");
  view->RemoveClipPlane();
  // Set without asking whether a plane was there: true means only that the view was told to remove
  // it.
  returnValue = true;
}

std::size_t UnSetClipPlane::SizeOfImpl() const { return sizeof(UnSetClipPlane); }

}  // namespace Kelo::ViewScriptCommands
