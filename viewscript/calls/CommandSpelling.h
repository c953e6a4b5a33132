// viewscript: how the commands and their value kinds are spelled in Python.
//
// The one place that says how a value kind reads to a Python user: in signatures (text and
// inspect.Signature), in stubs and listings, in docstrings and in the refusal of a wrong
// argument.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "host/commands/VekStrongModule.h"
#include "viewscript/calls/CommandTable.h"

namespace KeloViewScript {

namespace py = pybind11;

// Python spellings of the value kinds, as signatures, stubs and listings show them:
// arguments take int / float / bool / Sequence[float]; results are int / float / bool /
// list[float].
const char* PythonArgumentType(Vek::ValueKind kind);
const char* PythonResultType(Vek::ValueKind kind);
// What an argument accepts, as error messages say it: "float or int (double)".
std::string ExpectedText(Vek::ValueKind kind);
// "(x: float, y: float, z: float) -> bool"
std::string SignatureText(const Vek::CommandRecord& record);
// The command's docstring: description, arguments with types and descriptions, result.
std::string DocText(const Vek::CommandRecord& record);
// The command's inspect.Signature: every argument positional-or-keyword, annotated with its
// kind's type. Throws py::error_already_set.
py::object InspectSignature(const PreparedCommand& command);

}  // namespace KeloViewScript
