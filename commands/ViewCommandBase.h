// View commands: the common base of the module's commands and their ways into the viewer core.
//
// Every lookup walks the core afresh from SessionMgr::Instance() and keeps nothing: what it
// yields is borrowed for the current run only. A missing link shows only as a null result; each
// command turns it into its own failure.
#pragma once

#include <array>
#include <cstddef>

#include "host/commands/CommandBase.h"
#include "host/viewer/ViewerCore.h"

namespace Kelo::ViewScriptCommands {

class ViewCommandBase : public CommandBase {
 public:
  ViewCommandBase();
  ~ViewCommandBase() override;
  void RunImpl() override = 0;

  // The camera of the current 3D view, or null when the session, the view, its camera provider
  // or the camera is missing.
  KeloCore::Camera* FindCamera();
  // The current 3D view, or null when the session or the view is missing.
  VekVizCore::IView3D* FindView3D();
};

// A double argument on its way to the viewer, which takes floats.
struct DoubleArgument {
  const char* name;
  double value;
};

// Each value narrowed to the nearest float, in order. Throws std::invalid_argument naming the
// first argument whose finite value lies beyond the range of float, so that no infinity reaches
// the viewer unasked; infinities and NaN given on purpose pass unchanged.
template <std::size_t N>
std::array<float, N> NarrowToFloats(const DoubleArgument (&arguments)[N]);

void CheckFloatRange(const DoubleArgument& argument);

template <std::size_t N>
std::array<float, N> NarrowToFloats(const DoubleArgument (&arguments)[N]) {
  std::array<float, N> narrowed{};
  for (const DoubleArgument& argument : arguments) CheckFloatRange(argument);
  for (std::size_t i = 0; i < N; ++i) narrowed[i] = static_cast<float>(arguments[i].value);
  return narrowed;
}

}  // namespace Kelo::ViewScriptCommands
