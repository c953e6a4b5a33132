// viewscript: the rendering part of the `viewer` module: scenes, snapshots and the camera report.
//
// One part in the sense of ViewerParts() (wrap_viewer.h): its bind function, its entry in
// viewer.state() and its lines of viewer.pyi. The work itself is KeloRender's; this file only
// turns Python arguments into its calls and its results into Python values.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace KeloViewScript {

namespace py = pybind11;

// Adds load_scene, reset_scene, scene, snapshot and camera_report to `viewer`.
void BindRendering(py::module_& viewer);
// state["scene"]: the headless view's scene as viewer.scene() gives it.
void AddSceneState(py::dict& state);
extern const char* const kRenderingStub;

// Renders the view to `path` (default size) from a Python atexit handler registered now, so that
// the picture is taken however the script ends: returning, raising, or sys.exit(), which ends
// the process from inside CPython's main loop. A failure is printed as one line and remembered.
void SnapshotAtExit(const std::string& path);
// Whether the closing snapshot was tried and could not be written.
bool ClosingSnapshotFailed();

}  // namespace KeloViewScript
