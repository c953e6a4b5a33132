// viewscript: SIGTERM and SIGHUP as orderly endings, through Python's own signal handling.
#include "viewscript/run/Endings.h"

#include <pybind11/pybind11.h>

#include <csignal>
#include <cstring>
#include <iostream>

namespace KeloViewScript {

namespace py = pybind11;

void EndOrderlyOnTerminationSignals() {
  const py::module_ signalModule = py::module_::import("signal");
  // A Python handler runs in the main thread between two steps of the script, where raising
  // SystemExit unwinds the script as any exception does.
  const py::object end = py::cpp_function([](int number, const py::object&) {
    std::cerr << "viewscript: SIG" << sigabbrev_np(number) << " received: ending the run\n";
    PyErr_SetObject(PyExc_SystemExit, py::int_(128 + number).ptr());
    throw py::error_already_set();
  });
  for (const int number : {SIGTERM, SIGHUP}) {
    if (!signalModule.attr("getsignal")(number).is(signalModule.attr("SIG_DFL"))) continue;
    signalModule.attr("signal")(number, end);
  }
}

}  // namespace KeloViewScript
