// viewscript: --replay, a trace's calls and viewer changes made again against a fresh viewer.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace KeloViewScript {

namespace py = pybind11;

// Runs the trace at `path` again, call by call, through the command functions of `commands`
// and the functions of `viewer`, and compares every outcome with the recorded one. Prints the
// first difference (or a summary) and returns the exit status: 0 when every outcome was
// reproduced, 1 at the first difference, 2 when the file cannot be read or is no trace (also
// when it holds no record at all), after one line "viewscript: FILE:LINE: what is wrong".
// Nothing runs when any line of the trace is malformed.
int Replay(const std::string& path, const py::module_& commands, const py::module_& viewer);

}  // namespace KeloViewScript
