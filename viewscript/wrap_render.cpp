// viewscript: the rendering part of the `viewer` module, built as its own loadable library
// (RenderPart.h).
#include "viewscript/wrap_render.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "host/viewer/Scene.h"
#include "host/viewer/ViewerCore.h"
#include "host/viewer/render/PngFile.h"
#include "host/viewer/render/SceneFileCheck.h"
#include "host/viewer/render/SceneLoader.h"
#include "host/viewer/render/ViewRendering.h"
#include "viewscript/RenderPart.h"
#include "viewscript/SafeFile.h"
#include "viewscript/ViewerHold.h"
#include "viewscript/wrap_viewer.h"

namespace KeloViewScript {
namespace {

// Like the other reads of the viewer module, the scene is read from the headless session's own
// view whichever session or view is active; loading, resetting and snapshots act on the active
// view and fail when there is none.
py::list ToList(const KeloCore::Vec3& values) {
  py::list list;
  for (const float value : values) list.append(static_cast<double>(value));
  return list;
}

// A path as Python's os.fsdecode gives it: bytes that are not UTF-8 stay readable.
py::str FsDecoded(const std::string& path) {
  PyObject* text =
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// Runs `work`; a C++ failure becomes a RuntimeError whose text is decoded as os.fsdecode does,
// since it may hold a path that is not UTF-8.
template <typename Work>
auto WithPathErrors(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const KeloRender::SceneLoadInterrupted&) {
    // The interrupt check left Python's KeyboardInterrupt (or the signal handler's own error)
    // pending.
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const std::invalid_argument& error) {
    PyErr_SetObject(PyExc_ValueError, FsDecoded(error.what()).ptr());
  } catch (const std::runtime_error& error) {
    PyErr_SetObject(PyExc_RuntimeError, FsDecoded(error.what()).ptr());
  }
  throw py::error_already_set();
}

// Scenes never change once made: the view's is taken under the viewer lock, then read without it.
py::dict Scene() {
  const std::shared_ptr<const KeloCore::Scene> shown = UnderViewerLock([] {
    return KeloCore::SessionMgr::Instance().GetHeadlessSession().GetHeadlessView().GetScene();
  });
  const KeloCore::Scene& scene = *shown;
  const KeloCore::Bounds bounds = scene.GetBounds();
  py::dict result;
  result["name"] = FsDecoded(scene.name);
  result["triangles"] = scene.TriangleCount();
  result["min"] = ToList(bounds.min);
  result["max"] = ToList(bounds.max);
  return result;
}

std::string TypeAndRepr(const py::handle& value) {
  return std::string(Py_TYPE(value.ptr())->tp_name) + " " + py::repr(value).cast<std::string>();
}

// The file-system path a str, bytes or os.PathLike stands for. A NUL would cut the path short
// when it reaches the C library, so it is refused rather than passed on.
std::string PathArgument(const char* function, const py::handle& value) {
  PyObject* fspath = PyOS_FSPath(value.ptr());
  if (fspath == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(function) +
                         "(): argument \"path\" expects str, bytes or os.PathLike, got " +
                         TypeAndRepr(value));
  }
  auto text = py::reinterpret_steal<py::object>(fspath);
  if (PyUnicode_Check(fspath))
    text = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fspath));
  if (!text) throw py::error_already_set();
  std::string path(PyBytes_AS_STRING(text.ptr()),
                   static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr())));
  if (path.find('\0') != std::string::npos) {
    throw py::value_error(
        std::string(function) +
        "(): argument \"path\" contains a NUL character: " + py::repr(value).cast<std::string>());
  }
  return path;
}

// A side of the picture. bool is an int to Python but no size; an int beyond int's range is
// refused here, the others by the renderer with its own message.
int SideArgument(const char* name, const py::handle& value) {
  if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) {
    throw py::type_error(std::string("snapshot(): argument \"") + name + "\" expects int, got " +
                         TypeAndRepr(value));
  }
  int overflow = 0;
  const long side = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || side < INT_MIN || side > INT_MAX) {
    throw py::value_error(std::string("snapshot(): argument \"") + name +
                          "\" must be between 1 and " + std::to_string(KeloRender::kMaxImageSide) +
                          " pixels, got " + py::repr(value).cast<std::string>());
  }
  return static_cast<int>(side);
}

// Recorded as the absolute str the path was read as, so that a replay loads the same file.
py::str RecordedScenePath(const std::string& native) {
  const std::string recorded = RecordedPath(native);
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeFSDefaultAndSize(recorded.data(), static_cast<Py_ssize_t>(recorded.size())));
}

// Runs under the viewer lock DefChange holds, with the GIL: the load checks for Ctrl-C.
py::tuple LoadScene(const py::object& path) {
  const std::string native = PathArgument("load_scene", path);
  WithPathErrors([&native] { KeloRender::LoadScene(native); });
  return py::make_tuple(RecordedScenePath(native));
}
void ResetScene() { KeloRender::ResetScene(); }

// The active view as a PNG file's bytes: what it shows is read under the viewer lock, then drawn
// and encoded without it and without the GIL, so that other threads use the viewer and Python
// meanwhile. Throws as KeloRender::SnapshotPng().
std::string PngOfActiveView(int width, int height) {
  const KeloRender::ViewState state =
      UnderViewerLock([] { return KeloRender::ViewStateOf(KeloRender::ActiveHeadlessView()); });
  const py::gil_scoped_release withoutGil;
  return KeloRender::EncodePng(KeloRender::RenderImage(state, width, height));
}

void Snapshot(const py::object& path, const py::object& width, const py::object& height) {
  const std::string native = PathArgument("snapshot", path);
  if (native.empty()) throw py::value_error("snapshot(): argument \"path\" is empty");
  const int side[] = {SideArgument("width", width), SideArgument("height", height)};
  WithPathErrors(
      [&] { WriteFileSafely(native, OutputKind::Picture, PngOfActiveView(side[0], side[1])); });
}

// Runs Python's signal handlers when a load asks: Ctrl-C then raises KeyboardInterrupt there.
// Only the main thread runs them, and only while Python runs.
bool PythonSignalled() { return Py_IsInitialized() != 0 && PyErr_CheckSignals() != 0; }

// The report's text; each warning is also raised as a RuntimeWarning, so that a script can turn
// degenerate frames into errors with the warnings module.
std::string CameraReport() {
  const KeloRender::CameraReport report = UnderViewerLock(&KeloRender::ReportActiveCamera);
  for (const std::string& warning : report.warnings) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, ("camera frame: " + warning).c_str(), 1) != 0) {
      throw py::error_already_set();
    }
  }
  return report.ToText();
}

}  // namespace

void BindRendering(py::module_& viewer) {
  KeloRender::SetLoadInterruptCheck(&PythonSignalled);
  viewer.attr("DEFAULT_SNAPSHOT_WIDTH") = KeloRender::kDefaultSnapshotWidth;
  viewer.attr("DEFAULT_SNAPSHOT_HEIGHT") = KeloRender::kDefaultSnapshotHeight;
  viewer.attr("MAX_SNAPSHOT_SIDE") = KeloRender::kMaxImageSide;
  viewer.attr("VERTICAL_FIELD_OF_VIEW_DEGREES") = KeloRender::kVerticalFieldOfViewDegrees;
  viewer.def(
      "scene", &Scene,
      "The scene the headless view shows, as {'name': str, 'triangles': int, 'min': [x, y, z],\n"
      "'max': [x, y, z]}: the file it was loaded from (or 'default scene'), its triangle count\n"
      "and the corners of the box around it.");
  // The arguments are checked by hand (bool is no size, a path may be bytes or a pathlib.Path);
  // the signatures scripts see come from the stub (SignFunctions).
  DefChange(
      viewer, "load_scene", &LoadScene,
      "Loads the model in the file at `path` (Wavefront OBJ, STL, PLY and the other formats\n"
      "assimp reads) as the active view's scene. Raises RuntimeError \"cannot load scene 'PATH':\n"
      "REASON\" when the file cannot be read, leaving the scene as it was; TypeError for a path\n"
      "that is no str, bytes or os.PathLike, ValueError for one with a NUL character.",
      py::arg("path"));
  DefChange(
      viewer, "reset_scene", &ResetScene,
      "Gives the active view its default scene back: a cube on a ground grid with the x, y and z\n"
      "axes in red, green and blue.");
  viewer.def(
      "snapshot", &Snapshot,
      "Renders the active view (camera, scene, clip plane, rubber band) off-screen and writes\n"
      "it to `path` as PNG. The same state and size always give the same bytes. Raises\n"
      "ValueError for a side outside 1..MAX_SNAPSHOT_SIDE, an empty path or one with a NUL\n"
      "character, TypeError for a side that is no int (bool included) or a path that is no str,\n"
      "bytes or os.PathLike, RuntimeError naming the path and the reason when the file cannot\n"
      "be written.",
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

// The stub states the default size; the signatures scripts see are made from it.
static_assert(KeloRender::kDefaultSnapshotWidth == 640 && KeloRender::kDefaultSnapshotHeight == 480,
              "the default size in kRenderingStub");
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
    "def load_scene(path: StrOrBytesPath) -> None: ...\n"
    "def reset_scene() -> None: ...\n"
    "def snapshot(path: StrOrBytesPath, width: int = 640, height: int = 480) -> None: ...\n"
    "def camera_report() -> str: ...\n";

namespace {

std::string SnapshotPngAtDefaultSize() {
  return PngOfActiveView(KeloRender::kDefaultSnapshotWidth, KeloRender::kDefaultSnapshotHeight);
}

// --scene, before Python starts: no other thread then, but the lock is the contract.
void LoadSceneUnderLock(const std::string& path) {
  const KeloCore::ViewerLock lock = KeloCore::LockViewer();
  KeloRender::LoadScene(path);
}

}  // namespace
}  // namespace KeloViewScript

// The library's one export: what viewscript reaches of it.
extern "C" __attribute__((visibility("default"))) const KeloViewScript::RenderPart*
KeloViewScriptRenderPart() {
  static const KeloViewScript::RenderPart part = {&KeloViewScript::BindRendering,
                                                  &KeloViewScript::AddSceneState,
                                                  KeloViewScript::kRenderingStub,
                                                  &KeloViewScript::LoadSceneUnderLock,
                                                  &KeloViewScript::SnapshotPngAtDefaultSize,
                                                  &KeloRender::IsSceneFileName};
  return &part;
}
