// viewscript: the `viewer` Python module, the headless viewer as scripts see it.
//
// The module is made of parts, one row each in the table of ViewerParts() (wrap_viewer.cpp):
// a part binds its functions, may add entries to viewer.state(), and brings its lines of the
// viewer.pyi stub. A new capability (a scene, snapshots) is a new part in its own file plus one
// row in that table. Reads go to the headless session's own view, whichever session or view is
// active, so a script can check that a failed command left the viewer as it was.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "viewscript/Trace.h"

namespace viewscript {

namespace py = pybind11;

struct ViewerPart {
  const char* name;
  void (*bind)(py::module_& viewer);
  void (*addState)(py::dict& state);  // null when the part adds nothing to viewer.state()
  const char* stub;                    // its declarations in viewer.pyi
};

// The parts in the order they are bound.
const std::vector<ViewerPart>& ViewerParts();

// The text of viewer.pyi.
std::string ViewerStub();

// Defines viewer.<name>, a function that changes the viewer: it runs `change` and then, when a
// trace is written, records the change so that --replay makes it again.
template <typename... Args, typename... Extra>
void DefChange(py::module_& viewer, const char* name, void (*change)(Args...), const char* doc,
               const Extra&... extra) {
  viewer.def(
      name,
      [name, change](Args... args) {
        change(args...);
        if (Trace* trace = Trace::Active()) trace->RecordViewerChange(name, py::make_tuple(args...));
      },
      doc, extra...);
}

}  // namespace viewscript
