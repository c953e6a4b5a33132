// viewscript: registered commands as Python functions.
//
// Each command of the loaded module is prepared once at start (record pointer, argument table,
// the host's prepared call) and becomes one Python callable in the module named by the module
// object's short name ("View"). A call binds positional and keyword arguments to argument
// indices, turns each into a WeakValue on the call's own stack by the strict rules below, runs
// the host's prepared call with them and turns the result back into a Python value. Nothing is
// looked up by name and nothing is allocated on the way but the result and its Python value.
//
// Values: int -> int argument (32-bit range); int or float -> double argument (an int only when
// a double holds it exactly); bool -> bool argument only (never to a number); a sequence of such
// numbers -> vector argument. Argument mistakes raise TypeError (ValueError for an int outside
// the range of its argument) before the command runs. What the command throws:
// std::invalid_argument -> ValueError, any other std::exception -> RuntimeError, MoxError* ->
// RuntimeError (released), text unchanged, with a note naming the call (arguments by name).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "host/commands/VekStrongModule.h"

namespace KeloViewScript {

namespace py = pybind11;

// One runnable command, ready for calls.
struct PreparedCommand {
  const VekStrongModule* module = nullptr;
  const Vek::CommandRecord* record = nullptr;
  std::vector<const Vek::PropertyRecord*> arguments;  // argument-list order
  Vek::PreparedCall call;
};

// The prepared commands of one module, in registration order (options constructors left out).
// The module must outlive the table; the table must outlive every Python object bound to it.
class CommandTable {
 public:
  explicit CommandTable(const VekStrongModule& module);
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  const VekStrongModule& GetModule() const { return module_; }
  std::vector<PreparedCommand>& GetCommands() { return commands_; }
  const std::vector<PreparedCommand>& GetCommands() const { return commands_; }

 private:
  const VekStrongModule& module_;
  std::vector<PreparedCommand> commands_;
};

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

// Builds the Python module named by the module object's short name, with one function per
// command of `table`, puts it in sys.modules and returns it. Needs a running interpreter.
py::module_ BindCommands(CommandTable& table);

// The command functions of a module made by BindCommands, in registration order.
py::list CommandFunctions(const py::module_& commands);

}  // namespace KeloViewScript
