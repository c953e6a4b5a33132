// viewscript: the rendering part of the `viewer` module.
#include "viewscript/wrap_render.h"

#include <string>

#include "host/viewer/Scene.h"
#include "host/viewer/ViewerCore.h"
#include "host/viewer/render/ViewRendering.h"
#include "viewscript/wrap_viewer.h"

namespace viewscript {
namespace {

// Like the other reads of the viewer module, the scene is read from the headless session's own
// view whichever session or view is active; loading, resetting and snapshots act on the active
// view and fail when there is none.
py::list ToList(const KeloCore::Vec3& values) {
  py::list list;
  for (const float value : values) list.append(static_cast<double>(value));
  return list;
}

py::dict Scene() {
  const KeloCore::Scene& scene =
      *KeloCore::SessionMgr::Instance().GetHeadlessSession().GetHeadlessView().GetScene();
  const KeloCore::Bounds bounds = scene.GetBounds();
  py::dict result;
  result["name"] = scene.name;
  result["triangles"] = scene.TriangleCount();
  result["min"] = ToList(bounds.min);
  result["max"] = ToList(bounds.max);
  return result;
}

void LoadScene(const std::string& path) { KeloRender::LoadScene(path); }
void ResetScene() { KeloRender::ResetScene(); }

void Snapshot(const std::string& path, int width, int height) {
  KeloRender::Snapshot(path, width, height);
}

// The report's text; each warning is also raised as a RuntimeWarning, so that a script can turn
// degenerate frames into errors with the warnings module.
std::string CameraReport() {
  const KeloRender::CameraReport report = KeloRender::ReportActiveCamera();
  for (const std::string& warning : report.warnings) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, ("camera frame: " + warning).c_str(), 1) != 0) {
      throw py::error_already_set();
    }
  }
  return report.ToText();
}

}  // namespace

void BindRendering(py::module_& viewer) {
  viewer.attr("DEFAULT_SNAPSHOT_WIDTH") = KeloRender::kDefaultSnapshotWidth;
  viewer.attr("DEFAULT_SNAPSHOT_HEIGHT") = KeloRender::kDefaultSnapshotHeight;
  viewer.attr("MAX_SNAPSHOT_SIDE") = KeloRender::kMaxImageSide;
  viewer.attr("VERTICAL_FIELD_OF_VIEW_DEGREES") = KeloRender::kVerticalFieldOfViewDegrees;
  viewer.def(
      "scene", &Scene,
      "The scene the headless view shows, as {'name': str, 'triangles': int, 'min': [x, y, z],\n"
      "'max': [x, y, z]}: the file it was loaded from (or 'default scene'), its triangle count\n"
      "and the corners of the box around it.");
  DefChange(
      viewer, "load_scene", &LoadScene,
      "Loads the model in the file at `path` (Wavefront OBJ, STL, PLY and the other formats\n"
      "assimp reads) as the active view's scene. Raises RuntimeError \"cannot load scene 'PATH':\n"
      "REASON\" when the file cannot be read, leaving the scene as it was.",
      py::arg("path"));
  DefChange(
      viewer, "reset_scene", &ResetScene,
      "Gives the active view its default scene back: a cube on a ground grid with the x, y and z\n"
      "axes in red, green and blue.");
  viewer.def(
      "snapshot", &Snapshot,
      "Renders the active view (camera, scene, clip plane, rubber band) off-screen and writes\n"
      "it to `path` as PNG. The same state and size always give the same bytes. Raises\n"
      "ValueError for a side outside 1..MAX_SNAPSHOT_SIDE or an empty path, RuntimeError\n"
      "naming the path and the reason when the file cannot be written.",
      py::arg("path"), py::arg("width") = KeloRender::kDefaultSnapshotWidth,
      py::arg("height") = KeloRender::kDefaultSnapshotHeight);
  viewer.def(
      "camera_report", &CameraReport,
      "The active view's camera as text: position, target and up with 17 significant digits\n"
      "(they read back as exactly the floats the camera holds), the view direction, the\n"
      "distance, and a 'warning: ...' line for a zero up vector, an up vector parallel to the\n"
      "view direction, position equal to target or values that are not finite. Each warning\n"
      "is also raised as a RuntimeWarning.");
}

void AddSceneState(py::dict& state) { state["scene"] = Scene(); }

const char* const kRenderingStub =
    "class Scene(TypedDict):\n"
    "    name: str\n"
    "    triangles: int\n"
    "    min: list[float]\n"
    "    max: list[float]\n\n"
    "DEFAULT_SNAPSHOT_WIDTH: int\n"
    "DEFAULT_SNAPSHOT_HEIGHT: int\n"
    "MAX_SNAPSHOT_SIDE: int\n"
    "VERTICAL_FIELD_OF_VIEW_DEGREES: float\n"
    "def scene() -> Scene: ...\n"
    "def load_scene(path: str) -> None: ...\n"
    "def reset_scene() -> None: ...\n"
    "def snapshot(path: str, width: int = ..., height: int = ...) -> None: ...\n"
    "def camera_report() -> str: ...\n";

}  // namespace viewscript
