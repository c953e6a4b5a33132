// viewscript: the sections of the `viewer` module that read and change the headless viewer.
#include "viewscript/viewer/wrap_viewer.h"
#include "viewscript/viewer/RenderingLibrary.h"

#include <memory>
#include <optional>

#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include "host/viewer/ViewerCore.h"
#include "viewscript/calls/FunctionSignatures.h"
#include "viewscript/files/SafeFile.h"
#include "viewscript/viewer/ViewerHold.h"

namespace KeloViewScript {
namespace {

using KeloCore::SessionMgr;

// Each function reads what it needs under the viewer lock (ViewerHold.h) and builds its Python
// value after letting go; viewer.state() holds the lock across all of its reads, so that they
// show one moment.

KeloCore::HeadlessView& OwnHeadlessView() {
  // Goes through the headless session instead of GetActiveSession(), so the result does not depend
  // on which session is active. It hands out a reference into shared viewer state: callers use it
  // inside UnderViewerLock and carry only copied values out.
  return SessionMgr::Instance().GetHeadlessSession().GetHeadlessView();
}

// Widening a float to a double is exact, so a script sees the stored value and not a rounded one:
// a coordinate set to 0.1 comes back as 0.10000000149011612.
py::list ToList(const KeloCore::Vec3& values) {
  py::list list;
  for (const float value : values) list.append(static_cast<double>(value));
  return list;
}

// --- camera ---------------------------------------------------------------------------------

py::dict CameraFrameDict() {
  // The frame is copied whole in one hold. Reading position, target and up in separate holds could
  // mix two frames if another thread moved the camera in between.
  const KeloCore::CameraFrame frame =
      UnderViewerLock([] { return OwnHeadlessView().GetCamera()->GetCameraFrame(); });
  py::dict result;
  result["position"] = ToList(frame.position);
  result["target"] = ToList(frame.target);
  result["up"] = ToList(frame.up);
  return result;
}

bool IsAnimated() {
  return UnderViewerLock([] { return OwnHeadlessView().GetCamera()->IsAnimated(); });
}

void BindCamera(py::module_& viewer) {
  viewer.def("camera_frame", &CameraFrameDict,
             "The camera frame as {'position': [x, y, z], 'target': [x, y, z], 'up': [x, y, z]}\n"
             "(floats, as the camera keeps them in single precision).");
  viewer.def("is_animated", &IsAnimated, "Whether the camera's animation is on.");
}

void AddCameraState(py::dict& state) {
  // Each of these calls takes the viewer lock for itself. The two entries describe the same moment
  // only because StateDict() already holds the lock around them.
  state["camera"] = CameraFrameDict();
  state["animated"] = IsAnimated();
}

// The keys and value types here are kept in step with CameraFrameDict() by hand; a key added there
// needs its line here too.
const char* const kCameraStub =
    "class CameraFrame(TypedDict):\n"
    "    position: list[float]\n"
    "    target: list[float]\n"
    "    up: list[float]\n\n"
    "def camera_frame() -> CameraFrame: ...\n"
    "def is_animated() -> bool: ...\n";

// --- clip plane -----------------------------------------------------------------------------

py::object ClipPlaneDict() {
  // The test for a plane and the read of it share one hold, so no other thread can remove the
  // plane between them. The empty optional carries "no plane" out of the lock, and it becomes None
  // below.
  const std::optional<KeloCore::ClipPlane> placed =
      UnderViewerLock([]() -> std::optional<KeloCore::ClipPlane> {
        const KeloCore::HeadlessView& view = OwnHeadlessView();
        if (!view.HasClipPlane()) return std::nullopt;
        return view.GetPlacedClipPlane();
      });
  if (!placed) return py::none();
  py::dict plane;
  plane["point"] = ToList(placed->root);
  plane["normal"] = ToList(placed->normal);
  // The function returns py::object, so the move hands over the dict's own reference instead of
  // taking another.
  return std::move(plane);
}

void BindClipPlane(py::module_& viewer) {
  viewer.def(
      "clip_plane", &ClipPlaneDict,
      "The clip plane as {'point': [x, y, z], 'normal': [nx, ny, nz]}, or None when no plane "
      "is placed.");
}

void AddClipPlaneState(py::dict& state) { state["clip_plane"] = ClipPlaneDict(); }

const char* const kClipPlaneStub =
    "class ClipPlane(TypedDict):\n"
    "    point: list[float]\n"
    "    normal: list[float]\n\n"
    "def clip_plane() -> Optional[ClipPlane]: ...\n";

// --- rubber band ----------------------------------------------------------------------------

struct RubberbandState {
  // Plain copies of the rubber band's values, so that the dict can be built after the lock is
  // released without keeping a pointer to the view object.
  bool enabled;
  bool shown;
  int renderCount;
};

py::object RubberbandDict() {
  const std::optional<RubberbandState> read =
      UnderViewerLock([]() -> std::optional<RubberbandState> {
        // The pointer is used only within this hold; null means the view has no object of that
        // name, which scripts see as None.
        const KeloCore::AViewObject* rubberband =
            OwnHeadlessView().GetViewObjects()->FindByName(KeloCore::kRubberbandName);
        if (rubberband == nullptr) return std::nullopt;
        return RubberbandState{rubberband->IsEnabled(), rubberband->IsShown(),
                               rubberband->GetRenderCount()};
      });
  if (!read) return py::none();
  py::dict state;
  state["enabled"] = read->enabled;
  state["shown"] = read->shown;
  state["render_count"] = read->renderCount;
  return std::move(state);
}

void BindRubberband(py::module_& viewer) {
  viewer.def("rubberband", &RubberbandDict,
             "The rubber band's state as {'enabled': bool, 'shown': bool, 'render_count': int}, "
             "or None\nwhen the view has no rubber band.");
}

void AddRubberbandState(py::dict& state) { state["rubberband"] = RubberbandDict(); }

const char* const kRubberbandStub =
    "class Rubberband(TypedDict):\n"
    "    enabled: bool\n"
    "    shown: bool\n"
    "    render_count: int\n\n"
    "def rubberband() -> Optional[Rubberband]: ...\n";

// --- pick aperture --------------------------------------------------------------------------

int PickAperture() {
  // The lambda returns by value, so the aperture is copied while the lock is still held.
  return UnderViewerLock([] { return KeloCore::ViewOpRayPick::APERTURE; });
}

void BindPickAperture(py::module_& viewer) {
  viewer.def("pick_aperture", &PickAperture, "The pick aperture in pixels (an int).");
  // Set once, at binding; pick_aperture() instead reads the current value on each call.
  viewer.attr("DEFAULT_PICK_APERTURE") = KeloCore::ViewOpRayPick::kDefaultAperture;
}

void AddPickApertureState(py::dict& state) { state["pick_aperture"] = PickAperture(); }

const char* const kPickApertureStub =
    "DEFAULT_PICK_APERTURE: int\n"
    "def pick_aperture() -> int: ...\n";

// --- session and view -----------------------------------------------------------------------

bool HasSession() {
  return UnderViewerLock([] { return SessionMgr::Instance().GetActiveSession() != nullptr; });
}
bool HasView() {
  return UnderViewerLock([] {
    // The session is tested first because a null one has no view to ask for. With no active
    // session the answer is therefore false, even if the headless session still has its view.
    KeloCore::Session* session = SessionMgr::Instance().GetActiveSession();
    return session != nullptr && session->GetView3D() != nullptr;
  });
}
// Changes run under the lock DefChange holds.
void RemoveSession() { SessionMgr::Instance().SetActiveSession(nullptr); }
void RestoreSession() { SessionMgr::Instance().RestoreActiveSession(); }
// Addresses the headless session directly, so the view can be removed or restored even while no
// session is active.
void RemoveView() { SessionMgr::Instance().GetHeadlessSession().SetView3D(nullptr); }
void RestoreView() { SessionMgr::Instance().GetHeadlessSession().RestoreView3D(); }
void ResetViewer() { SessionMgr::Instance().ResetViewer(); }

// `with viewer.without_session():` and `with viewer.without_view():` remove on entry and, on exit,
// restore what was there on entry, through the module's own (traced) functions: leaving an inner
// block keeps what an outer one removed.
class Removal {
 public:
  // `present` has to ask about the very thing `remove` takes away, since its answer alone decides
  // whether Exit() calls `restore`.
  Removal(py::object remove, py::object restore, bool (*present)())
      : remove_(std::move(remove)), restore_(std::move(restore)), present_(present) {}
  void Enter() {
    // Must be read before remove_() runs, or it would always find nothing. With two nested blocks
    // the outer one notes true and removes; the inner one notes false, so its exit restores
    // nothing, and only the outer exit brings the session or view back.
    wasPresent_ = present_();
    remove_();
  }
  // Python passes the exception's type, value and traceback, which are not needed here: the
  // restore happens whether or not the block raised. Returning false lets an exception carry on to
  // the caller.
  bool Exit(const py::args&) {
    if (wasPresent_) restore_();
    return false;
  }

 private:
  py::object remove_;
  py::object restore_;
  bool (*present_)();
  bool wasPresent_ = false;
};

// Unlike HasView(), this does not depend on the active session. Inside a without_session() block
// HasView() is false, so a without_view() nested there would note "no view" and leave the view
// removed after its exit.
bool HeadlessViewPresent() {
  return SessionMgr::Instance().GetHeadlessSession().GetView3D() != nullptr;
}

void BindSession(py::module_& viewer) {
  viewer.def("has_session", &HasSession, "Whether the viewer has an active session.");
  viewer.def("has_view", &HasView, "Whether the active session has a 3D view.");
  // Changes are defined with DefChange, not viewer.def, so that they hold the viewer lock and are
  // recorded for a replay; the two reads above need neither.
  DefChange(ProgramServices(), viewer, "remove_session", &RemoveSession,
            "Leaves the viewer without an active session: camera and view commands then fail with\n"
            "\"Camera is missing\" or \"3D View is missing\".");
  DefChange(ProgramServices(), viewer, "restore_session", &RestoreSession,
            "Makes the headless session active again.");
  DefChange(ProgramServices(), viewer, "remove_view", &RemoveView,
            "Leaves the headless session without a 3D view.");
  DefChange(ProgramServices(), viewer, "restore_view", &RestoreView,
            "Gives the headless session its 3D view back.");
  DefChange(ProgramServices(), viewer, "reset", &ResetViewer,
            "Puts the whole viewer back to its starting state: the headless session active with "
            "its view,\nthe default camera frame, no animation, no clip plane, the rubber band "
            "present and not shown,\nthe default pick aperture.");
  // Registered so that pybind11 can hand a Removal to Python. It has no __init__, so scripts get
  // one only from the two functions below.
  py::class_<Removal>(viewer, "_Removal")
      .def("__enter__", &Removal::Enter)
      .def("__exit__", &Removal::Exit);
  viewer.def(
      "without_session",
      [viewer]() {
        // The functions are looked up when without_session() is called and run as Python
        // callables. Passing &RemoveSession itself would skip the lock and the trace record that
        // DefChange wraps around it.
        return Removal(viewer.attr("remove_session"), viewer.attr("restore_session"), &HasSession);
      },
      "A context manager: no active session inside the with block; after it, the session that\n"
      "was active when the block began (none, when an outer block had removed it).");
  viewer.def(
      "without_view",
      [viewer]() {
        return Removal(viewer.attr("remove_view"), viewer.attr("restore_view"),
                       &HeadlessViewPresent);
      },
      "A context manager: no 3D view inside the with block; after it, the headless view if it\n"
      "had one when the block began.");
}

void AddSessionState(py::dict& state) {
  state["session"] = HasSession();
  state["view"] = HasView();
}

// ContextManager[None] matches Removal::Enter(), which returns nothing: the target of an `as`
// clause is None.
const char* const kSessionStub =
    "def has_session() -> bool: ...\n"
    "def has_view() -> bool: ...\n"
    "def remove_session() -> None: ...\n"
    "def restore_session() -> None: ...\n"
    "def remove_view() -> None: ...\n"
    "def restore_view() -> None: ...\n"
    "def reset() -> None: ...\n"
    "def without_session() -> ContextManager[None]: ...\n"
    "def without_view() -> ContextManager[None]: ...\n";

py::dict StateDict() {
  // Held until the function returns. The sections' own reads lock again inside this hold, so the
  // lock has to be one the same thread can take more than once.
  const KeloCore::ViewerLock lock = HoldViewer();
  py::dict state;
  for (const ViewerSection& section : ViewerSections()) {
    // A section without state entries leaves this pointer null. The others add their keys in table
    // order, so "session" and "view" come first.
    if (section.addState != nullptr) section.addState(state);
  }
  return state;
}

}  // namespace

const std::vector<ViewerSection>& ViewerSections() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Each stub is given as a function, not as text, which lets a row put off fetching its
  // text until it is asked for. The rendering row has to stay last, because MakeViewerModule()
  // binds in this order.
  static const std::vector<ViewerSection> sections = {
      {"session", &BindSession, &AddSessionState, [] { return kSessionStub; }},
      {"camera", &BindCamera, &AddCameraState, [] { return kCameraStub; }},
      {"clip plane", &BindClipPlane, &AddClipPlaneState, [] { return kClipPlaneStub; }},
      {"rubber band", &BindRubberband, &AddRubberbandState, [] { return kRubberbandStub; }},
      {"pick aperture", &BindPickAperture, &AddPickApertureState, [] { return kPickApertureStub; }},
      {"rendering", &BindRenderingOnUse, &AddRenderingStateOnUse, &RenderingStubOnUse},
  };
  return sections;
}

std::string ViewerStub() {
  // StubSignatures() executes this text, so it must be runnable Python, not just something a type
  // checker accepts. The imports and StrOrBytesPath come before the sections that use them, and
  // `str | bytes` as an expression needs Python 3.10 or later.
  std::string stub = std::string(kStubMarker) +
                     "\n# viewer.pyi: the headless viewer as viewscript scripts see it.\n"
                     "from os import PathLike\n"
                     "from typing import Any, ContextManager, Literal, Optional, TypedDict\n\n"
                     "# What a path may be: what os.fspath() accepts.\n"
                     "StrOrBytesPath = str | bytes | PathLike[str] | PathLike[bytes]\n\n"
                     "def state() -> dict[str, Any]: ...\n";
  for (const ViewerSection& section : ViewerSections())
    stub += "\n# " + std::string(section.name) + "\n" + section.stub();
  return stub;
}

py::object StubSignatures() {
  // The stub is run as Python once, when the first signature is asked for; its functions'
  // signatures are then the runtime's, so the two cannot disagree.
  auto stub = std::make_shared<py::object>();
  // The shared pointer keeps the executed stub between calls: the lambda's captures are const, but
  // the object they point to can still be assigned.
  return py::cpp_function([stub](const std::string& name) -> py::object {
    if (!*stub) {
      py::dict scope;
      // Classes defined by the stub take their __module__ from this name.
      scope["__name__"] = "viewer";
      // The scope is stored only after this succeeds, so if the stub raises, the next call runs it
      // again.
      py::exec(py::str(ViewerStub()), scope);
      *stub = scope;
    }
    return py::module_::import("inspect").attr("signature")((*stub)[name.c_str()]);
  });
}

// StubSignatures() only returns a function here; the stub text is put together when that function
// is first called.
void MakeViewerModule(py::module_& module) {
  module.doc() =
      "The headless viewer behind the commands: read its state, and remove or restore its "
      "session and 3D view\nto walk the commands' failure paths. Reads always show the headless "
      "session's own view.";
  module.def("state", &StateDict,
             "Everything the other functions read, in one dict: session, view, camera, animated,\n"
             "clip_plane, rubberband, pick_aperture, scene.");
  // Last: the section loaded on first use hooks the module's attribute lookup, which every later
  // definition would run.
  for (const ViewerSection& section : ViewerSections()) section.bind(module);
  // The rendering library signs its own functions when it is bound (RenderingLibrary.cpp).
  AttachSignatures(module, StubSignatures());
}

}  // namespace KeloViewScript
