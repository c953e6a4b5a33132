// viewscript: the View module, one Python callable per registered command.
//
// Each callable is a NativeFunction (NativeFunction.h), so a call goes from the interpreter
// straight to the argument table without building a tuple or a dict; its signature and repr are
// made from the command's record. A call goes through three steps, each in a file of its own:
// binding the arguments to indices (ArgumentBinding.h), converting them (ArgumentConversion.h)
// and running the command on the host (HostCall.h).
#include "viewscript/calls/wrap_commands.h"

#include <cstddef>
#include <string>
#include <utility>

#include "host/commands/WideString.h"
#include "viewscript/calls/ArgumentBinding.h"
#include "viewscript/calls/ArgumentConversion.h"
#include "viewscript/calls/CallErrors.h"
#include "viewscript/calls/CommandSpelling.h"
#include "viewscript/calls/HostCall.h"
#include "viewscript/calls/NativeFunction.h"
#include "viewscript/trace/Trace.h"
#include "viewscript/trace/TraceEncoding.h"

namespace KeloViewScript {
namespace {

// A command's Python object is a NativeFunction whose native part is its PreparedCommand and
// whose target is the tuple of its argument names (interned str, argument-list order).
const PreparedCommand& CommandOf(const NativeFunction& self) {
  return *static_cast<const PreparedCommand*>(self.native);
}

// `traced` is the call's record when a trace is written, else null.
PyObject* Invoke(const NativeFunction& self, PyObject* const* args, std::size_t given,
                 PyObject* kwnames, CallRecord* traced) {
  const PreparedCommand& command = CommandOf(self);
  const std::size_t count = command.arguments.size();
  if (!CheckArity(command, given)) return Refused(traced);
  ArgumentArray<PyObject*> bound(count);
  if (!BindArguments(command, self.target, args, given, kwnames, bound)) return Refused(traced);
  ArgumentValues values(count);
  if (!ConvertArguments(command, bound, values)) return Refused(traced);
  return NameTheCall(command, bound, RunOnHost(command, values.Pointers(), traced));
}

PyObject* CallCommand(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                      PyObject* kwnames) {
  const NativeFunction& self = AsNativeFunction(callable);
  const auto given = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
  if (Trace::Active() == nullptr) return Invoke(self, args, given, kwnames, nullptr);
  // Encoded as given, before anything of the call runs.
  CallRecord traced(CommandOf(self).record->name, args, given, kwnames);
  return Invoke(self, args, given, kwnames, &traced);
}

// --- the Python object --------------------------------------------------------------------

PyObject* CommandRepr(const NativeFunction& self) {
  const PreparedCommand& command = CommandOf(self);
  const std::string text = "<command " + command.module->GetShortName() + "." +
                           command.record->name + SignatureText(*command.record) + ">";
  return PyUnicode_FromString(text.c_str());
}

// The signature is the command's argument table.
PyObject* CommandSignature(NativeFunction& self) {
  try {
    return InspectSignature(CommandOf(self)).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  }
}

py::object MakeCommandFunction(const py::object& type, PreparedCommand& command,
                               const std::string& moduleName) {
  py::tuple names(command.arguments.size());
  for (std::size_t i = 0; i < command.arguments.size(); ++i) {
    PyObject* name = PyUnicode_InternFromString(command.arguments[i]->name.c_str());
    if (name == nullptr) throw py::error_already_set();
    PyTuple_SET_ITEM(names.ptr(), static_cast<Py_ssize_t>(i), name);
  }
  return MakeNativeFunction(
      type, {&CallCommand, command.record->name, py::str(moduleName), DocText(*command.record),
             &CommandSignature, &CommandRepr, std::move(names), py::object(), &command});
}

}  // namespace

py::module_ BindCommands(CommandTable& table) {
  const VekStrongModule& module = table.GetModule();
  const std::string& moduleName = module.GetShortName();
  auto commands = py::reinterpret_steal<py::module_>(PyModule_New(moduleName.c_str()));
  if (!commands) throw py::error_already_set();
  commands.doc() =
      Vek::ToUtf8(module.GetDescription()) + " (" + module.GetName() +
      "): the commands of the loaded module, one function each, in registration order.";
  const py::object type = NewNativeFunctionType();
  py::list all;
  for (PreparedCommand& command : table.GetCommands()) {
    commands.attr(command.record->name.c_str()) = MakeCommandFunction(type, command, moduleName);
    all.append(command.record->name);
  }
  commands.attr("__all__") = all;
  // No module __getattr__: with one, CPython does not cache attribute lookups on the module, and
  // every View.NAME costs about twice a plain module's. An unknown name gets Python's own
  // AttributeError, whose traceback names the nearest command ("Did you mean: ...?").
  py::module_::import("sys").attr("modules")[moduleName.c_str()] = commands;
  return commands;
}

py::list CommandFunctions(const py::module_& commands) {
  py::list functions;
  for (const py::handle name : commands.attr("__all__")) functions.append(commands.attr(name));
  return functions;
}

}  // namespace KeloViewScript
