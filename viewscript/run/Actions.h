// viewscript: the actions that run instead of a script (--list, --emit-stubs, --replay,
// --script-from-trace).
#pragma once

#include <pybind11/pybind11.h>

#include "viewscript/calls/wrap_commands.h"
#include "viewscript/run/CommandLine.h"

namespace KeloViewScript {

namespace py = pybind11;

// Runs the action `options` ask for (Options::RunsAction()) with the bound `commands` and
// `viewer` modules and returns its exit status.
int RunAction(const Options& options, const CommandTable& table, const py::module_& commands,
              const py::module_& viewer);

}  // namespace KeloViewScript
