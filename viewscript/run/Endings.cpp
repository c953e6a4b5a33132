// viewscript: SIGTERM and SIGHUP as orderly endings, through Python's own signal handling.
#include "viewscript/run/Endings.h"

#include <pybind11/pybind11.h>

#include <csignal>
#include <cstring>
#include <string>

#include "viewscript/run/StandardStreams.h"

namespace KeloViewScript {

namespace py = pybind11;

void EndOrderlyOnTerminationSignals() {
  // The C module under `signal`: the same handlers, without the Python module's enums, whose
  // import would cost every traced run some 5 ms.
  const py::module_ signalModule = py::module_::import("_signal");
  // A Python handler runs in the main thread between two steps of the script, where raising
  // SystemExit unwinds the script as any exception does.
  const py::object end = py::cpp_function([](int number, const py::object&) {
    PrintError(std::string("viewscript: SIG") + sigabbrev_np(number) +
               " received: ending the run\n");
    PyErr_SetObject(PyExc_SystemExit, py::int_(128 + number).ptr());
    throw py::error_already_set();
  });
  for (const int number : {SIGTERM, SIGHUP}) {
    if (!signalModule.attr("getsignal")(number).is(signalModule.attr("SIG_DFL"))) continue;
    signalModule.attr("signal")(number, end);
  }
  // A forked child (a multiprocessing worker) writes none of the run's outputs and ends on
  // SIGTERM at once, as python3's does: Pool.terminate() relies on that.
  const py::object reset = py::cpp_function([signalModule, end] {
    for (const int number : {SIGTERM, SIGHUP}) {
      if (signalModule.attr("getsignal")(number).is(end))
        signalModule.attr("signal")(number, signalModule.attr("SIG_DFL"));
    }
  });
  py::module_::import("os").attr("register_at_fork")(py::arg("after_in_child") = reset);
}

}  // namespace KeloViewScript
