// viewscript: a function with a real signature in front of a pybind11 function.
//
// pybind11's functions are builtins without a signature inspect can read, so help() and
// completion know nothing of their parameters. A signed function is a NativeFunction
// (NativeFunction.h) that forwards every call unchanged to the pybind11 function and whose
// inspect.Signature is made on first use by a function it is given.
#pragma once

#include <pybind11/pybind11.h>

namespace KeloViewScript {

namespace py = pybind11;

// Puts a signed function in place of every public builtin function of `module` (the pybind11
// ones, not those whose names start with _),
// with the builtin's docstring less the signature line pybind11 puts first, and the signature
// `signatureOf(name)` returns (an inspect.Signature), asked for on first use. Throws
// py::error_already_set when a function cannot be made; those made stay in place.
void AttachSignatures(py::module_& module, const py::object& signatureOf);

}  // namespace KeloViewScript
