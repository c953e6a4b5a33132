// Fuzzing: viewscript's Python argument layer, driven with calls built from structured data.
//
// The target embeds Python, loads the module and binds its commands exactly as viewscript does
// (CommandTable, BindCommands), then reads each input as a sequence of steps: a change to the
// viewer, or a call of one command function with any number of positional and keyword arguments
// of Python's own types (ints far beyond 64 bits, NaN and infinities, bools, None, strings with
// lone surrogates, bytes, empty, huge and nested lists and tuples, dicts). No Python source is
// built from the input. After every call: a failure is a TypeError, ValueError or RuntimeError
// whose text is non-empty valid UTF-8, a success returns the recorded result type, and the
// viewer changed only if the call succeeded.
#include <pybind11/embed.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/commands/ModuleLoader.h"
#include "host/commands/VekStrongModule.h"
#include "tests/fuzz/FuzzChecks.h"
#include "viewscript/calls/wrap_commands.h"
#include "viewscript/run/ModuleLocation.h"

namespace py = pybind11;

namespace {

using namespace KeloFuzz;

struct Embedded {
  py::scoped_interpreter interpreter;
  std::shared_ptr<VekStrongModule> module =
      ModuleLoader::Load(KELO_MODULE_PATH, KeloViewScript::kCommandModuleName);
  KeloViewScript::CommandTable table{*module};
  py::module_ commands = KeloViewScript::BindCommands(table);
  py::list functions = KeloViewScript::CommandFunctions(commands);
};

// Made once and never torn down: the fuzzer ends the process without finalising Python.
Embedded& Python() {
  static auto* embedded = new Embedded();
  return *embedded;
}

py::object AnyValue(Reader& in, int depth);

py::object Sequence(Reader& in, int depth, bool asTuple) {
  py::list items;
  const std::uint8_t shape = in.Byte();
  if (shape % 4 == 1) {
    const py::float_ element(DoubleValue(in));
    for (int i = 0; i < (1 << 16); ++i) items.append(element);
  } else if (shape % 4 != 0) {
    for (std::size_t count = in.Byte() % 8; count > 0; --count) {
      items.append(in.Byte() % 4 == 0 ? AnyValue(in, depth + 1) : py::float_(DoubleValue(in)));
    }
  }
  return asTuple ? py::object(py::tuple(items)) : py::object(items);
}

// A Python value of one of the builtin types, taken from the input.
py::object AnyValue(Reader& in, int depth) {
  if (depth > 3) return py::none();
  switch (in.Byte() % 11) {
    case 0: return py::int_(IntValue(in));
    case 1: {  // an int of up to 16 bytes, either sign: far outside every C++ range
      const std::string digits =
          std::to_string(in.Raw<std::uint64_t>()) + std::to_string(in.Raw<std::uint32_t>());
      auto big = py::reinterpret_steal<py::object>(PyLong_FromString(digits.c_str(), nullptr, 10));
      return in.Byte() % 2 == 0 ? big
                                : py::reinterpret_steal<py::object>(PyNumber_Negative(big.ptr()));
    }
    case 2: return py::float_(DoubleValue(in));
    case 3: return py::bool_(in.Byte() % 2 == 1);
    case 4: return py::none();
    case 5: {
      const std::string bytes = in.Text();
      return py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
          bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape"));
    }
    case 6: return py::bytes(in.Text());
    case 7: return Sequence(in, depth, false);
    case 8: return Sequence(in, depth, true);
    case 9: {
      py::dict mapping;
      mapping[py::str("x")] = AnyValue(in, depth + 1);
      return std::move(mapping);
    }
    default: return py::float_(static_cast<double>(IntValue(in)));
  }
}

// A keyword name the command knows, one another command knows, or made-up text, lone
// surrogates included.
py::str KeywordName(Reader& in, const Vek::CommandRecord& record,
                    const KeloViewScript::CommandTable& table) {
  const std::uint8_t pick = in.Byte();
  if (pick < 160 && !record.arguments.empty())
    return py::str(record.arguments[pick % record.arguments.size()].name);
  const auto& others = table.GetCommands();
  if (pick < 224 && !others[pick % others.size()].record->arguments.empty()) {
    const auto& other = *others[pick % others.size()].record;
    return py::str(other.arguments[pick % other.arguments.size()].name);
  }
  const std::string bytes = in.Text();
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape"));
}

bool HasResultType(const py::handle& result, Vek::ValueKind kind) {
  switch (kind) {
    case Vek::ValueKind::Int: return PyLong_CheckExact(result.ptr());
    case Vek::ValueKind::Double: return PyFloat_CheckExact(result.ptr());
    case Vek::ValueKind::Bool: return PyBool_Check(result.ptr());
    case Vek::ValueKind::VectorOfDouble: return PyList_CheckExact(result.ptr());
  }
  return false;
}

void Call(Reader& in, Embedded& python) {
  const auto& commands = python.table.GetCommands();
  const std::size_t which = in.Byte() % commands.size();
  const Vek::CommandRecord& record = *commands[which].record;
  const py::object function = python.functions[which];

  py::list positional;
  for (std::size_t count = in.Byte() % 8; count > 0; --count) positional.append(AnyValue(in, 0));
  py::dict keywords;
  for (std::size_t count = in.Byte() % 8; count > 0; --count) {
    keywords[KeywordName(in, record, python.table)] = AnyValue(in, 0);
  }

  const ViewerState before = CaptureViewerState();
  const py::tuple arguments(positional);
  PyObject* result = PyObject_Call(function.ptr(), arguments.ptr(), keywords.ptr());
  if (result != nullptr) {
    const auto owned = py::reinterpret_steal<py::object>(result);
    if (record.hasReturnValue ? !HasResultType(owned, record.returnValue.kind) : !owned.is_none()) {
      Broken(record.name + ": result of another type than recorded");
    }
    return;
  }
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  const auto error = py::reinterpret_steal<py::object>(value);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  if (!PyErr_GivenExceptionMatches(error.ptr(), PyExc_TypeError) &&
      !PyErr_GivenExceptionMatches(error.ptr(), PyExc_ValueError) &&
      !PyErr_GivenExceptionMatches(error.ptr(), PyExc_RuntimeError)) {
    Broken(record.name + ": raised " + Py_TYPE(error.ptr())->tp_name);
  }
  PyObject* text = PyObject_Str(error.ptr());
  Py_ssize_t size = 0;
  const char* utf8 = text != nullptr ? PyUnicode_AsUTF8AndSize(text, &size) : nullptr;
  if (utf8 == nullptr) Broken(record.name + ": the error's text is not valid UTF-8");
  const std::string message(utf8, static_cast<std::size_t>(size));
  Py_DECREF(text);
  if (message.empty()) Broken(record.name + ": error without a text");
  if (!IsValidUtf8(message)) Broken(record.name + ": the error's text is not valid UTF-8");
  if (!(CaptureViewerState() == before)) Broken(record.name + ": a failed call changed the viewer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Embedded& python = Python();
  RunSteps(data, size, 32, [&](Reader& in) { Call(in, python); });
  return 0;
}
