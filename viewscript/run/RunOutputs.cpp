// viewscript: beginning and completing a run's trace and closing snapshot.
#include "viewscript/run/RunOutputs.h"

#include <pybind11/pybind11.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "viewscript/run/StandardStreams.h"
#include "viewscript/trace/Trace.h"
#include "viewscript/viewer/RenderingLibrary.h"

namespace KeloViewScript {
namespace {

namespace py = pybind11;

// Whether a file the run was asked to write (the closing snapshot, the trace) could not be.
bool OutputFailed() { return ClosingSnapshotFailed() || Trace::Failed(); }

// sys.exit() in a script (or the console's exit()) ends the process from inside Py_RunMain:
// CPython calls exit() with the script's status, after the atexit handlers took the closing
// snapshot and put the trace in place. Only here is that status seen, so a failed output can
// still turn a 0 into 1.
void FailSuccessWhenOutputFailed(int status, void*) {
  if (status == 0 && OutputFailed()) {
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

}  // namespace

void ArrangeClosingSnapshot(const Options& options) {
  if (!options.snapshotPath) return;
  SnapshotAtExit(*options.snapshotPath, options.snapshotWidth, options.snapshotHeight);
  on_exit(&FailSuccessWhenOutputFailed, nullptr);
}

int StartTrace(const Options& options) {
  if (!options.tracePath) return 0;
  try {
    Trace::Start(*options.tracePath);
    // The model --scene loaded (with its --up) is the trace's first change, as
    // viewer.load_scene records it, then --projection, --style and --lighting as
    // viewer.set_projection, viewer.set_style and viewer.set_lighting, and the framing of --fit,
    // as viewer.frame_scene.
    if (options.scenePath) {
      const std::string recorded = RecordedPath(*options.scenePath);
      const auto path = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
          recorded.data(), static_cast<Py_ssize_t>(recorded.size())));
      RecordViewerChangeIfTracing(
          "load_scene", options.sceneTimeout
                            ? py::make_tuple(path, options.upAxis, *options.sceneTimeout).ptr()
                        : options.upAxis == "auto" ? py::make_tuple(path).ptr()
                                                   : py::make_tuple(path, options.upAxis).ptr());
    }
    if (options.projection) {
      RecordViewerChangeIfTracing("set_projection", py::make_tuple(*options.projection).ptr());
    }
    if (options.style)
      RecordViewerChangeIfTracing("set_style", py::make_tuple(*options.style).ptr());
    if (options.lighting)
      RecordViewerChangeIfTracing("set_lighting", py::make_tuple(*options.lighting).ptr());
    if (options.fit) RecordViewerChangeIfTracing("frame_scene", py::make_tuple().ptr());
    // The trace is complete once the script's own exit handlers have run.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { Trace::Stop(); }));
    on_exit(&FailSuccessWhenOutputFailed, nullptr);
  } catch (const std::runtime_error& error) {
    PrintError(std::string("viewscript: ") + error.what() + '\n');
    return 2;
  }
  return 0;
}

int FinishOutputs(int status) {
  Trace::Stop();
  return status == 0 && OutputFailed() ? 1 : status;
}

}  // namespace KeloViewScript
