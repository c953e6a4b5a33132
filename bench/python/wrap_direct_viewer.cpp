// Benchmarks: the view commands' viewer operations bound to Python directly with pybind11.
//
// The Python module kelo_direct is what a user would write instead of a command layer: one
// function per command, with the command's name, argument names and argument and result types,
// calling the hand-written operations of bench/DirectViewer.h under the viewer lock, as every
// host of the viewer holds it around each use of viewer state. bench/python/bench_commands.py
// times each command through viewscript against its function here, in one run.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <vector>

#include "bench/DirectViewer.h"

namespace py = pybind11;
using namespace pybind11::literals;
namespace Direct = KeloBench::Direct;

namespace {

// The viewer lock as a binding must take it: never waiting for it while holding the GIL, which
// the lock's holder may need.
KeloCore::ViewerLock HoldViewer() {
  KeloCore::ViewerLock lock(std::try_to_lock);
  if (!lock.OwnsLock()) {
    const py::gil_scoped_release released;
    lock = KeloCore::LockViewer();
  }
  return lock;
}

// `Operation` of DirectViewer.h, run under the viewer lock.
template <auto Operation, typename... Args>
auto Locked(Args... args) {
  const KeloCore::ViewerLock lock = HoldViewer();
  return Operation(args...);
}

template <int Third>
std::vector<double> Query() {
  const KeloCore::ViewerLock lock = HoldViewer();
  const auto values = Direct::ReadCameraThird(Third);
  return {values[0], values[1], values[2]};
}

template <int Third>
bool Place(double x, double y, double z) {
  const KeloCore::ViewerLock lock = HoldViewer();
  Direct::PlaceCameraThird(Third, x, y, z);
  return true;
}

}  // namespace

PYBIND11_MODULE(kelo_direct, module) {
  module.doc() = "The view commands' viewer operations, bound directly (benchmark baseline).";
  module.def("GetCameraPosition", &Query<0>);
  module.def("GetCameraTarget", &Query<1>);
  module.def("GetCameraUpVector", &Query<2>);
  module.def("GetPickAperture", &Locked<&Direct::ReadPickAperture>);
  module.def(
      "SetCameraAnimate", [](bool on) { return Locked<&Direct::SetCameraAnimation>(on), true; },
      "on"_a);
  module.def("SetCameraTarget", &Place<1>, "x"_a, "y"_a, "z"_a);
  module.def("SetCameraPosition", &Place<0>, "x"_a, "y"_a, "z"_a);
  module.def("SetCameraUp", &Place<2>, "x"_a, "y"_a, "z"_a);
  module.def(
      "SetPickAperture",
      [](int aperture) { return Locked<&Direct::WritePickAperture>(aperture), true; },
      "aperture"_a);
  module.def(
      "ToggleRubberband", [](bool on) { return Locked<&Direct::ToggleRubberband>(on), true; },
      "on"_a);
  module.def(
      "SetClipPlane",
      [](double x, double y, double z, double nx, double ny, double nz) {
        return Locked<&Direct::PlaceClipPlane>(x, y, z, nx, ny, nz), true;
      },
      "x"_a, "y"_a, "z"_a, "nx"_a, "ny"_a, "nz"_a);
  module.def("UnSetClipPlane", [] { return Locked<&Direct::RemoveClipPlane>(), true; });
}
