// viewscript: the rendering library of the `viewer` module: scenes, snapshots, framing, picking and
// the camera report.
//
// One section in the sense of ViewerSections() (wrap_viewer.h): its bind function, its entry in
// viewer.state() and its lines of viewer.pyi. The work itself is KeloRender's; this file only
// turns Python arguments into its calls and its results into Python values. It is built into the
// loadable library libKeloViewScriptRender.so, which viewscript opens on first use
// (RenderingLibrary.h); a new function goes into BindRendering and kRenderingStub, nowhere else.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "viewscript/viewer/RenderingInterface.h"

namespace KeloViewScript {

namespace py = pybind11;

// Adds load_scene, reset_scene, scene, snapshot, render (and Picture), frame_scene, view,
// field_of_view, set_field_of_view, pick and camera_report to `viewer`.
void BindRendering(py::module_& viewer);
// state["scene"]: the headless view's scene as viewer.scene() gives it.
void AddSceneState(py::dict& state);
extern const char* const kRenderingStub;

// The program's services as the library's entry point was given them (RenderingInterface.h).
const KeloViewScriptServices& GivenServices();

}  // namespace KeloViewScript
