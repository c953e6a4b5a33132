// viewscript: the `viewer` Python module, the headless viewer as scripts see it.
//
// The module is made of sections, one row each in the table of ViewerSections() (wrap_viewer.cpp):
// a section binds its functions, may add entries to viewer.state(), and brings its lines of the
// viewer.pyi stub. A new capability (a scene, snapshots) is a new section in its own file plus one
// row in that table. Reads go to the headless session's own view, whichever session or view is
// active, so a script can check that a failed command left the viewer as it was.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>
#include <vector>

#include "viewscript/viewer/RenderingInterface.h"
#include "viewscript/viewer/ViewerHold.h"

namespace KeloViewScript {

namespace py = pybind11;

struct ViewerSection {
  const char* name;
  void (*bind)(py::module_& viewer);
  void (*addState)(py::dict& state);  // null when the library adds nothing to viewer.state()
  const char* (*stub)();              // its declarations in viewer.pyi
};

// Fills `module` with the viewer's functions: the built-in module `viewer` of viewscript and the
// one python3 imports from the Python package are both made by this.
void MakeViewerModule(py::module_& module);

// The sections in the order they are bound.
const std::vector<ViewerSection>& ViewerSections();

// The text of viewer.pyi.
std::string ViewerStub();

// A function of a name giving the inspect.Signature of that viewer function as viewer.pyi
// declares it (for AttachSignatures).
py::object StubSignatures();

// The arguments a change gives to record when it takes keyword-only ones, and what the function
// returns (DefChange).
struct RecordedChange {
  py::tuple args;
  py::dict kwargs;
  py::object result = py::none();
};

// Defines viewer.<name>, a function that changes the viewer: it runs `change` and then, when a
// trace is written, records the change through `services` so that --replay makes it again (only
// the functions defined here are ones a replay runs). The program passes its own services
// (ProgramServices()), the rendering library those it was given. Both run in one hold of the viewer
// lock, so that the trace has the change where it came among the calls of other threads. A change
// that returns a py::tuple gives the arguments to record, e.g. a path as the str it was read as
// rather than the pathlib.Path it was given; one that returns a RecordedChange gives keyword
// arguments too, and may give the function a result. Throws py::error_already_set when the change
// cannot be registered.
template <typename Result, typename... Args, typename... Extra>
void DefChange(const KeloViewScriptServices& services, py::module_& viewer, const char* name,
               Result (*change)(Args...), const char* doc, const Extra&... extra) {
  if (services.registerReplayableChange(name) != 0) throw py::error_already_set();
  const auto record = services.recordViewerChange;
  viewer.def(
      name,
      [name, change, record](Args... args) -> py::object {
        const KeloCore::ViewerLock lock = HoldViewer();
        if constexpr (std::is_void_v<Result>) {
          change(args...);
          record(name, py::make_tuple(args...).ptr(), nullptr);
        } else if constexpr (std::is_same_v<Result, RecordedChange>) {
          const RecordedChange recorded = change(args...);
          record(name, recorded.args.ptr(), recorded.kwargs.ptr());
          return recorded.result;
        } else {
          const py::tuple recorded = change(args...);
          record(name, recorded.ptr(), nullptr);
        }
        return py::none();
      },
      doc, extra...);
}

}  // namespace KeloViewScript
