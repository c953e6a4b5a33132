// viewscript: registered commands as Python functions.
//
// Each command of the loaded module, prepared once at start (CommandTable.h), becomes one Python
// callable in the module named by the module object's short name ("View"). A call binds positional
// and keyword arguments to argument indices, turns each into a WeakValue on the call's own stack by
// the strict rules below, runs the host's prepared call with them and turns the result back into a
// Python value. Nothing is looked up by name and nothing is allocated on the way but the result and
// its Python value.
//
// Values: int -> int argument (32-bit range); int or float -> double argument (an int only when
// a double holds it exactly); bool -> bool argument only (never to a number); a sequence of such
// numbers -> vector argument. Argument mistakes raise TypeError (ValueError for an int outside
// the range of its argument) before the command runs. What the command throws:
// std::invalid_argument -> ValueError, any other std::exception -> RuntimeError, MoxError* ->
// RuntimeError (released), text unchanged, with a note naming the call (arguments by name).
#pragma once

#include <pybind11/pybind11.h>

#include "viewscript/calls/CommandTable.h"

namespace KeloViewScript {

namespace py = pybind11;

// Builds the Python module named by the module object's short name, with one function per
// command of `table`, puts it in sys.modules and returns it. Needs a running interpreter.
py::module_ BindCommands(CommandTable& table);

// The command functions of a module made by BindCommands, in registration order.
py::list CommandFunctions(const py::module_& commands);

}  // namespace KeloViewScript
