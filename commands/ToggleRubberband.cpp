// View commands: ToggleRubberband.
#include "commands/ToggleRubberband.h"

#include <string>

#include "properties/Declaration.h"

namespace Kelo::ViewScriptCommands {

// Looks up the view object named "Rubberband" in the active session's 3D view and, depending on
// `on`, renders it or disables and clears it. A lookup step that yields null ends the run quietly,
// where the camera and clip plane commands throw.
ToggleRubberband::ToggleRubberband() {
  RegisterCommandInfo("ToggleRubberband", Vek::ToWide("Enables/disables a Rubberband."));
  DeclareArgument<&ToggleRubberband::SetOn, &ToggleRubberband::GetOn>(
      this, "on", Vek::ToWide("Boolean true/false"));
  DeclareReturnValue<&ToggleRubberband::SetReturnValue, &ToggleRubberband::GetReturnValue>(
      this, Vek::ToWide("Boolean true/false"));
  ArgumentList arguments = MakeArgumentList("on");
  RegisterArgList(arguments, nullptr);
  returnValue = false;
}

ToggleRubberband::~ToggleRubberband() = default;

void ToggleRubberband::RunImpl() {
  // Reset first, so that an early return cannot leave the true of an earlier run on a reused
  // instance.
  returnValue = false;
  KeloCore::Session* session = KeloCore::SessionMgr::Instance().GetActiveSession();
  if (session == nullptr) return;
  VekVizCore::IView3D* view = session->GetView3D();
  if (view == nullptr) return;
  KeloCore::IViewObjectProvider* provider = view->AsViewObjectProvider();
  if (provider == nullptr) return;
  KeloCore::AViewObject* rubberband =
      provider->GetViewObjects()->FindByName(std::string("Rubberband"));
  if (rubberband == nullptr) return;
  if (on) {
    rubberband->Render();
  } else {
    const bool disabled = false;
    rubberband->SetEnabled(disabled);
    rubberband->Clear();
  }
  // True for on and off alike: it says the object was handled, not which state it is in.
  returnValue = true;
}

std::size_t ToggleRubberband::SizeOfImpl() const { return sizeof(ToggleRubberband); }

}  // namespace Kelo::ViewScriptCommands
