// View commands: SetClipPlane.
#include "commands/SetClipPlane.h"

#include <stdexcept>

#include "properties/Declaration.h"

namespace Kelo::ViewScriptCommands {

// Places the clip plane of the active session's 3D view from a root point and a normal, six
// doubles declared as arguments and narrowed to float on each run. The run goes from the view
// lookup through both narrowings to the placement and sets the result last.
SetClipPlane::SetClipPlane() {
  RegisterCommandInfo("SetClipPlane", Vek::ToWide("Sets the clip plane of the view."));
  DeclareArgument<&SetClipPlane::SetX, &SetClipPlane::GetX>(
      this, "x", Vek::ToWide("The x position of root of clip plane."));
  DeclareArgument<&SetClipPlane::SetY, &SetClipPlane::GetY>(
      this, "y", Vek::ToWide("The y position of root of clip plane."));
  DeclareArgument<&SetClipPlane::SetZ, &SetClipPlane::GetZ>(
      this, "z", Vek::ToWide("The z position of root of clip plane."));
  DeclareArgument<&SetClipPlane::SetNx, &SetClipPlane::GetNx>(
      this, "nx", Vek::ToWide("The x position of the normal of clip plane."));
  DeclareArgument<&SetClipPlane::SetNy, &SetClipPlane::GetNy>(
      this, "ny", Vek::ToWide("The y position of the normal of clip plane."));
  DeclareArgument<&SetClipPlane::SetNz, &SetClipPlane::GetNz>(
      this, "nz", Vek::ToWide("The z position of the normal of clip plane."));
  DeclareReturnValue<&SetClipPlane::SetReturnValue, &SetClipPlane::GetReturnValue>(
      this, Vek::ToWide("Success or failure"));
  ArgumentList arguments = MakeArgumentList("x", "y", "z", "nx", "ny", "nz");
  RegisterArgList(arguments, nullptr);
  returnValue = false;
}

SetClipPlane::~SetClipPlane() = default;

void SetClipPlane::RunImpl() {
  // The view is looked up first: without one, that is the failure reported.
  VekVizCore::IView3D* view = FindView3D();
  if (view == nullptr) throw std::runtime_error("3D View is missing");
  const auto root = NarrowToFloats({{"x", x}, {"y", y}, {"z", z}});
  // Both triples are narrowed before the view is touched: with x = 1 and nz = 1e39 the root
  // passes, this line throws, and the old plane stays whole.
  const auto normal = NarrowToFloats({{"nx", nx}, {"ny", ny}, {"nz", nz}});
  view->PlaceClipPlane(root.data(), normal.data());
  // Reached only when nothing threw; if a later run of the same instance throws, the result still
  // holds this true.
  returnValue = true;
}

std::size_t SetClipPlane::SizeOfImpl() const { return sizeof(SetClipPlane); }

}  // namespace Kelo::ViewScriptCommands
