// viewscript: the Python callable that runs one registered command.
//
// The callable is a NativeFunction (NativeFunction.h), so a call goes from the interpreter
// straight to the argument table without building a tuple or a dict; its signature and repr are
// made from the command's record.
#include "viewscript/calls/wrap_commands.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "host/commands/MoxError.h"
#include "host/commands/WideString.h"
#include "viewscript/calls/NativeFunction.h"
#include "viewscript/trace/Trace.h"
#include "viewscript/trace/TraceEncoding.h"
#include "viewscript/viewer/ViewerHold.h"

namespace KeloViewScript {

CommandTable::CommandTable(const VekStrongModule& module) : module_(module) {
  const auto& registrations = module.GetRegistrations();
  for (const Vek::CommandRecord& record : registrations) {
    if (record.isOptionsConstructor) continue;
    PreparedCommand command{&module, &record, {}, module.Prepare(record)};
    for (const Vek::PropertyRecord& argument : record.arguments)
      command.arguments.push_back(&argument);
    commands_.push_back(std::move(command));
  }
}

const char* PythonArgumentType(Vek::ValueKind kind) {
  switch (kind) {
    case Vek::ValueKind::Int: return "int";
    case Vek::ValueKind::Double: return "float";
    case Vek::ValueKind::Bool: return "bool";
    case Vek::ValueKind::VectorOfDouble: return "Sequence[float]";
  }
  return "object";
}

const char* PythonResultType(Vek::ValueKind kind) {
  return kind == Vek::ValueKind::VectorOfDouble ? "list[float]" : PythonArgumentType(kind);
}

std::string ExpectedText(Vek::ValueKind kind) {
  switch (kind) {
    case Vek::ValueKind::Int: return "int (32-bit int)";
    case Vek::ValueKind::Double: return "float or int (double)";
    case Vek::ValueKind::Bool: return "bool";
    case Vek::ValueKind::VectorOfDouble: return "a sequence of float or int (vector<double>)";
  }
  return "?";
}

std::string SignatureText(const Vek::CommandRecord& record) {
  std::string text = "(";
  for (std::size_t i = 0; i < record.arguments.size(); ++i) {
    if (i != 0) text += ", ";
    text += record.arguments[i].name + ": " + PythonArgumentType(record.arguments[i].kind);
  }
  text += ") -> ";
  text += record.hasReturnValue ? PythonResultType(record.returnValue.kind) : "None";
  return text;
}

namespace {

// "float, double" or just "bool" when both spellings agree.
std::string TypePair(Vek::ValueKind kind, bool isResult) {
  const std::string python = isResult ? PythonResultType(kind) : PythonArgumentType(kind);
  const std::string host = Vek::ValueKindName(kind);
  return python == host ? python : python + ", " + host;
}

}  // namespace

std::string DocText(const Vek::CommandRecord& record) {
  std::ostringstream doc;
  doc << Vek::ToUtf8(record.description) << "\n\nArguments:\n";
  if (record.arguments.empty()) doc << "    none\n";
  for (const Vek::PropertyRecord& argument : record.arguments) {
    doc << "    " << argument.name << " (" << TypePair(argument.kind, false)
        << "): " << Vek::ToUtf8(argument.description) << "\n";
  }
  doc << "\nReturns:\n";
  if (record.hasReturnValue) {
    doc << "    " << TypePair(record.returnValue.kind, true) << ": "
        << Vek::ToUtf8(record.returnValue.description) << "\n";
  } else {
    doc << "    None\n";
  }
  doc << "\nRaises TypeError for a missing, unknown or wrongly typed argument before the command "
         "runs;\nValueError or RuntimeError with the command's own message when it fails.";
  return doc.str();
}

namespace {

// A command's Python object is a NativeFunction whose native part is its PreparedCommand and
// whose target is the tuple of its argument names (interned str, argument-list order).
const PreparedCommand& CommandOf(const NativeFunction& self) {
  return *static_cast<const PreparedCommand*>(self.native);
}

// --- error texts ---------------------------------------------------------------------------

std::string ShortRepr(PyObject* value) {
  PyObject* repr = PyObject_Repr(value);
  if (repr == nullptr) {
    PyErr_Clear();
    return "<unprintable>";
  }
  const char* utf8 = PyUnicode_AsUTF8(repr);
  std::string text = utf8 != nullptr ? utf8 : "<unprintable>";
  if (utf8 == nullptr) PyErr_Clear();
  Py_DECREF(repr);
  constexpr std::size_t kLimit = 80;
  if (text.size() > kLimit) {
    std::size_t cut = kLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return text;
}

std::string TypeAndShortRepr(PyObject* value) {
  return std::string(Py_TYPE(value)->tp_name) + " " + ShortRepr(value);
}

// Sets the error; converts to the failure value of every step of a call (null, false).
struct Raised {
  operator PyObject*() const { return nullptr; }  // NOLINT(google-explicit-constructor)
  operator bool() const { return false; }         // NOLINT(google-explicit-constructor)
};

Raised Raise(PyObject* type, const std::string& text) {
  PyErr_SetString(type, text.c_str());
  return {};
}

std::string Prefix(const PreparedCommand& command) { return command.record->name + "(): "; }

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::string ArgumentList(const PreparedCommand& command) {
  std::string names;
  for (const Vek::PropertyRecord* argument : command.arguments) {
    names += (names.empty() ? "" : ", ") + argument->name;
  }
  return names;
}

// `element` is the place of `value` in a vector argument, or -1 for the argument itself.
Raised RaiseWrongType(const PreparedCommand& command, const Vek::PropertyRecord& argument,
                      PyObject* value, Py_ssize_t element = -1) {
  const std::string where =
      element < 0 ? ""
                  : " (element " + std::to_string(element) + " is " + TypeAndShortRepr(value) + ")";
  return Raise(PyExc_TypeError, Prefix(command) + "argument " + Quoted(argument.name) +
                                    " expects " + ExpectedText(argument.kind) + ", got " +
                                    TypeAndShortRepr(value) + where);
}

// --- per-call room ----------------------------------------------------------------------

// Per-call room for one entry per argument: on the stack for the usual few, on the heap beyond.
// Each call has its own, so a call made while another converts its arguments (from an int
// subclass's own __eq__, say) shares nothing with it.
constexpr std::size_t kInlineArguments = 8;

class ArgumentValues;

template <typename T>
class PerArgument {
 public:
  // Entries start empty (null, nullopt); of the inline room only as many as the call needs are
  // cleared, since clearing all of it costs a zero-argument call a fifth of its time.
  explicit PerArgument(std::size_t count)
      : heap_(count > kInlineArguments ? count : 0),
        data_(count > kInlineArguments ? heap_.data() : inline_.data()) {
    if (count <= kInlineArguments) std::fill_n(inline_.begin(), count, T());
  }
  PerArgument(const PerArgument&) = delete;
  PerArgument& operator=(const PerArgument&) = delete;
  ~PerArgument() = default;

  T& operator[](std::size_t index) { return data_[index]; }
  T* data() { return data_; }

 private:
  std::array<T, kInlineArguments> inline_;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::vector<T> heap_;
  T* data_;
};

// The values of one call, each made in place in room of the call's own (on the stack for the usual
// few), and the pointers to them that the host takes (null: not given). The room is not cleared
// beforehand: only the values made are destroyed.
class ArgumentValues {
 public:
  explicit ArgumentValues(std::size_t count)
      : count_(count),
        heap_(count > kInlineArguments ? std::make_unique<Slot[]>(count) : nullptr),
        slots_(heap_ ? heap_.get() : inline_.data()),
        pointers_(count) {}
  ArgumentValues(const ArgumentValues&) = delete;
  ArgumentValues& operator=(const ArgumentValues&) = delete;
  ~ArgumentValues() {
    for (std::size_t i = 0; i < count_; ++i) {
      if (pointers_[i] != nullptr) pointers_[i]->~WeakValue();
    }
  }

  // Makes argument `index`'s value, once per index.
  template <typename Value>
  void Emplace(std::size_t index, Value&& value) {
    pointers_[index] = new (slots_[index].bytes) WeakValue(std::forward<Value>(value));
  }
  const WeakValue* const* Pointers() { return pointers_.data(); }

 private:
  struct Slot {
    alignas(WeakValue) unsigned char bytes[sizeof(WeakValue)];
  };

  std::size_t count_;
  std::array<Slot, kInlineArguments> inline_;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::unique_ptr<Slot[]> heap_;
  Slot* slots_;
  PerArgument<const WeakValue*> pointers_;
};

// --- Python value -> WeakValue ------------------------------------------------------------

bool IsInt(PyObject* value) { return PyLong_Check(value) && !PyBool_Check(value); }

// A double holding the int exactly; false with a ValueError set when there is none.
bool ExactDouble(const PreparedCommand& command, const Vek::PropertyRecord& argument,
                 PyObject* value, double& out) {
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
  constexpr long long kExactLimit = 1LL << 53;
  if (overflow == 0 && small >= -kExactLimit && small <= kExactLimit) {
    out = static_cast<double>(small);
    return true;
  }
  PyErr_Clear();
  const double converted = PyLong_AsDouble(value);
  bool exact = false;
  if (!(converted == -1.0 && PyErr_Occurred())) {
    PyObject* back = PyLong_FromDouble(converted);
    exact = back != nullptr && PyObject_RichCompareBool(back, value, Py_EQ) == 1;
    Py_XDECREF(back);
  }
  PyErr_Clear();
  if (!exact) {
    Raise(PyExc_ValueError, Prefix(command) + "argument " + Quoted(argument.name) +
                                " expects a number a double holds exactly, got int " +
                                ShortRepr(value));
    return false;
  }
  out = converted;
  return true;
}

// A number for a double (or element `element` of a vector); false with an error set.
bool ToDouble(const PreparedCommand& command, const Vek::PropertyRecord& argument, PyObject* value,
              double& out, Py_ssize_t element = -1) {
  if (PyFloat_Check(value)) {
    out = PyFloat_AS_DOUBLE(value);
    return true;
  }
  if (IsInt(value)) return ExactDouble(command, argument, value, out);
  RaiseWrongType(command, argument, value, element);
  return false;
}

// Makes the value of argument `index` in `out`; false with an error set when it is refused.
bool ToWeakValue(const PreparedCommand& command, std::size_t index, PyObject* value,
                 ArgumentValues& out) {
  const Vek::PropertyRecord& argument = *command.arguments[index];
  switch (argument.kind) {
    case Vek::ValueKind::Int: {
      if (!IsInt(value)) return RaiseWrongType(command, argument, value);
      int overflow = 0;
      const long number = PyLong_AsLongAndOverflow(value, &overflow);
      if (overflow != 0 || number < INT_MIN || number > INT_MAX) {
        return Raise(PyExc_ValueError, Prefix(command) + "argument " + Quoted(argument.name) +
                                           " expects an int from " + std::to_string(INT_MIN) +
                                           " to " + std::to_string(INT_MAX) + ", got " +
                                           ShortRepr(value));
      }
      out.Emplace(index, static_cast<int>(number));
      return true;
    }
    case Vek::ValueKind::Double: {
      double number = 0.0;
      if (!ToDouble(command, argument, value, number)) return false;
      out.Emplace(index, number);
      return true;
    }
    case Vek::ValueKind::Bool:
      if (!PyBool_Check(value)) return RaiseWrongType(command, argument, value);
      out.Emplace(index, value == Py_True);
      return true;
    case Vek::ValueKind::VectorOfDouble: {
      if (PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value) ||
          !PySequence_Check(value)) {
        return RaiseWrongType(command, argument, value);
      }
      PyObject* items = PySequence_Fast(value, "");
      if (items == nullptr) {
        PyErr_Clear();
        return RaiseWrongType(command, argument, value);
      }
      std::vector<double> numbers(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items)));
      PyObject** elements = PySequence_Fast_ITEMS(items);
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (!ToDouble(command, argument, elements[i], numbers[i], static_cast<Py_ssize_t>(i))) {
          Py_DECREF(items);
          return false;
        }
      }
      Py_DECREF(items);
      out.Emplace(index, std::move(numbers));
      return true;
    }
  }
  return Raise(PyExc_TypeError, Prefix(command) + "argument " + Quoted(argument.name) +
                                    " has a type viewscript does not know");
}

// --- WeakValue -> Python value ------------------------------------------------------------

struct ToPython {
  PyObject* operator()(int value) const { return PyLong_FromLong(value); }
  PyObject* operator()(double value) const { return PyFloat_FromDouble(value); }
  PyObject* operator()(bool value) const { return PyBool_FromLong(value ? 1 : 0); }
  PyObject* operator()(const std::vector<double>& values) const {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
      PyObject* item = PyFloat_FromDouble(values[i]);
      if (item == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
  }
};

// --- the call --------------------------------------------------------------------------------

// More positional arguments than the command takes: TypeError.
bool CheckArity(const PreparedCommand& command, std::size_t given) {
  const std::size_t count = command.arguments.size();
  if (given <= count) return true;
  const std::string takes = count == 0
                                ? "takes no arguments"
                                : "takes " + std::to_string(count) + " argument" +
                                      (count == 1 ? "" : "s") + " (" + ArgumentList(command) + ")";
  return Raise(PyExc_TypeError, Prefix(command) + takes + " but " + std::to_string(given) +
                                    (given == 1 ? " was" : " were") + " given");
}

// The argument index of a keyword: by identity first (the interpreter interns the names a call
// spells out), then by value; `count` when the command has no such argument.
std::size_t KeywordIndex(const NativeFunction& self, std::size_t count, PyObject* keyword) {
  const auto name = [&](std::size_t i) {
    return PyTuple_GET_ITEM(self.target, static_cast<Py_ssize_t>(i));
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (name(i) == keyword) return i;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (PyUnicode_Compare(name(i), keyword) == 0) return i;
  }
  return count;
}

// Puts the positional and keyword arguments of a call at their argument indices; TypeError for
// an unknown keyword or an argument given twice.
bool BindArguments(const NativeFunction& self, PyObject* const* args, std::size_t given,
                   PyObject* kwnames, PerArgument<PyObject*>& bound) {
  const PreparedCommand& command = CommandOf(self);
  const std::size_t count = command.arguments.size();
  for (std::size_t i = 0; i < given; ++i) bound[i] = args[i];
  const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    const std::size_t index = KeywordIndex(self, count, keyword);
    if (index < count && bound[index] == nullptr) {
      bound[index] = args[given + static_cast<std::size_t>(k)];
      continue;
    }
    const char* spelled = PyUnicode_AsUTF8(keyword);
    const std::string name = spelled != nullptr ? spelled : "?";
    PyErr_Clear();
    if (index == count) {
      return Raise(PyExc_TypeError,
                   Prefix(command) + "unknown argument " + Quoted(name) +
                       (count == 0 ? " (it takes no arguments)"
                                   : " (arguments: " + ArgumentList(command) + ")"));
    }
    return Raise(PyExc_TypeError, Prefix(command) + "argument " + Quoted(name) +
                                      " is given twice (by position and by keyword)");
  }
  return true;
}

// Converts every bound argument into `values` (none for an optional argument not given);
// TypeError for a missing required one, or as ToWeakValue.
bool ConvertArguments(const PreparedCommand& command, PerArgument<PyObject*>& bound,
                      ArgumentValues& values) {
  for (std::size_t i = 0; i < command.arguments.size(); ++i) {
    const Vek::PropertyRecord& argument = *command.arguments[i];
    if (bound[i] == nullptr) {
      if (argument.requirement != PropertyBase::kRequired) continue;
      return Raise(PyExc_TypeError, Prefix(command) + "missing required argument " +
                                        Quoted(argument.name) + " (" +
                                        PythonArgumentType(argument.kind) + ")");
    }
    if (!ToWeakValue(command, i, bound[i], values)) return false;
  }
  return true;
}

// The command's outcome as a Python result, or null with the error its exception stands for.
PyObject* RunTranslated(const PreparedCommand& command, const WeakValue* const* values) {
  try {
    const std::optional<WeakValue> result = command.call.Run(values, command.arguments.size());
    if (!result) Py_RETURN_NONE;
    return std::visit(ToPython{}, result->GetStorage());
  } catch (MoxError* error) {
    const std::string text =
        error != nullptr ? error->GetMessage() : command.record->name + ": MoxError";
    if (error != nullptr) error->Release();
    return Raise(PyExc_RuntimeError, text);
  } catch (const Vek::CommandCallError& error) {
    return Raise(PyExc_TypeError, error.what());
  } catch (const std::invalid_argument& error) {
    return Raise(PyExc_ValueError, error.what());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& error) {
    return Raise(PyExc_RuntimeError, error.what());
  } catch (...) {
    return Raise(PyExc_RuntimeError,
                 command.record->name + ": the command failed with an unknown exception");
  }
}

// Writes the call's record when `traced` holds its arguments' text and the trace is still
// written (it may have been closed while the call waited for the viewer lock).
void Record(const std::string* traced, PyObject* result) {
  if (traced == nullptr) return;
  if (Trace* trace = Trace::Active()) trace->RecordCall(*traced, result);
}

// The command runs under the viewer lock, taken once its arguments are made (converting them may
// run Python code, which holds on to nothing of the viewer); its record is written in the same
// hold, so that a trace has the calls of several threads in the order they ran.
PyObject* RunOnHost(const PreparedCommand& command, const WeakValue* const* values,
                    const std::string* traced) {
  std::optional<KeloCore::ViewerLock> lock;
  try {
    lock.emplace(HoldViewer());
  } catch (const std::exception& error) {
    PyObject* refused = Raise(PyExc_RuntimeError, command.record->name + ": " + error.what());
    Record(traced, refused);
    return refused;
  }
  PyObject* result = RunTranslated(command, values);
  Record(traced, result);
  return result;
}

// A call refused before it ran: recorded too, under the viewer lock like every record.
PyObject* Refused(const std::string* traced) {
  if (traced == nullptr) return nullptr;
  try {
    const KeloCore::ViewerLock lock = HoldViewer();
    Record(traced, nullptr);
  } catch (const std::exception&) {
    Record(traced, nullptr);
  }
  return nullptr;
}

// The call as a note on the command's own exception (PEP 678), e.g. "SetPickAperture(aperture=2)":
// the command's text stays the exception's str() and the traceback names the call too. Passes
// `result` through; a note that cannot be added leaves the exception as it was.
PyObject* NameTheCall(const PreparedCommand& command, PerArgument<PyObject*>& bound,
                      PyObject* result) {
  if (result != nullptr || PyErr_ExceptionMatches(PyExc_MemoryError)) return result;
  std::string call = command.record->name + "(";
  bool first = true;
  for (std::size_t i = 0; i < command.arguments.size(); ++i) {
    if (bound[i] == nullptr) continue;
    call += (first ? "" : ", ") + command.arguments[i]->name + "=" + ShortRepr(bound[i]);
    first = false;
  }
  call += ")";
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    PyObject* added = PyObject_CallMethod(value, "add_note", "s", call.c_str());
    if (added == nullptr) PyErr_Clear();
    Py_XDECREF(added);
  }
  PyErr_Restore(type, value, traceback);
  return nullptr;
}

// `traced` is the text of the call's arguments when a trace is written, else null.
PyObject* Invoke(const NativeFunction& self, PyObject* const* args, std::size_t given,
                 PyObject* kwnames, const std::string* traced) {
  const PreparedCommand& command = CommandOf(self);
  const std::size_t count = command.arguments.size();
  if (!CheckArity(command, given)) return Refused(traced);
  PerArgument<PyObject*> bound(count);
  if (!BindArguments(self, args, given, kwnames, bound)) return Refused(traced);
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
  const std::string traced =
      EncodeCallArguments(CommandOf(self).record->name, args, given, kwnames);
  return Invoke(self, args, given, kwnames, &traced);
}

// --- the Python object --------------------------------------------------------------------

PyObject* CommandRepr(const NativeFunction& self) {
  const PreparedCommand& command = CommandOf(self);
  const std::string text = "<command " + command.module->GetShortName() + "." +
                           command.record->name + SignatureText(*command.record) + ">";
  return PyUnicode_FromString(text.c_str());
}

py::object Annotation(Vek::ValueKind kind, bool isResult) {
  const py::module_ builtins = py::module_::import("builtins");
  switch (kind) {
    case Vek::ValueKind::Int: return builtins.attr("int");
    case Vek::ValueKind::Double: return builtins.attr("float");
    case Vek::ValueKind::Bool: return builtins.attr("bool");
    case Vek::ValueKind::VectorOfDouble:
      if (isResult) return builtins.attr("list")[builtins.attr("float")];
      return py::module_::import("collections.abc").attr("Sequence")[builtins.attr("float")];
  }
  return py::none();
}

// The signature is the command's argument table.
PyObject* CommandSignature(NativeFunction& self) {
  try {
    const PreparedCommand& command = CommandOf(self);
    const py::module_ inspect = py::module_::import("inspect");
    const py::object parameter = inspect.attr("Parameter");
    py::list parameters;
    for (const Vek::PropertyRecord* argument : command.arguments) {
      py::dict keywords;
      keywords["annotation"] = Annotation(argument->kind, false);
      parameters.append(
          parameter(argument->name, parameter.attr("POSITIONAL_OR_KEYWORD"), **keywords));
    }
    const Vek::CommandRecord& record = *command.record;
    const py::object result =
        record.hasReturnValue ? Annotation(record.returnValue.kind, true) : py::none();
    return inspect.attr("Signature")(parameters, py::arg("return_annotation") = result)
        .release()
        .ptr();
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
  const std::string shortName = moduleName;
  commands.attr("__getattr__") = py::cpp_function(
      [shortName](const std::string& name) -> py::object {
        // Python's traceback adds the nearest command's name ("Did you mean: ...?").
        throw py::attribute_error("module '" + shortName + "' has no command '" + name + "'");
      },
      py::name("__getattr__"));
  py::module_::import("sys").attr("modules")[moduleName.c_str()] = commands;
  return commands;
}

py::list CommandFunctions(const py::module_& commands) {
  py::list functions;
  for (const py::handle name : commands.attr("__all__")) functions.append(commands.attr(name));
  return functions;
}

}  // namespace KeloViewScript
