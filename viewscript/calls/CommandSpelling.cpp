// viewscript: the Python spellings of the commands.
#include "viewscript/calls/CommandSpelling.h"

#include <pybind11/eval.h>

#include <cstddef>
#include <iterator>

#include "host/commands/WideString.h"

namespace KeloViewScript {

namespace {

// The Python side of each value kind, in the order of Vek::ValueKind: its spelling as an argument
// and as a result (signatures and their annotations) and what a refusal says was expected.
struct PythonKind {
  const char* argumentType;
  const char* resultType;
  const char* expected;
};
constexpr PythonKind kPythonKinds[] = {
    {"int", "int", "int (32-bit int)"},
    {"float", "float", "float or int (double)"},
    {"bool", "bool", "bool"},
    {"Sequence[float]", "list[float]", "a sequence of float or int (vector<double>)"},
};
static_assert(std::size(kPythonKinds) == Vek::kValueKindCount,
              "every value kind needs its row in kPythonKinds");

const PythonKind* PythonKindOf(Vek::ValueKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kPythonKinds) ? &kPythonKinds[index] : nullptr;
}

}  // namespace

const char* PythonArgumentType(Vek::ValueKind kind) {
  const PythonKind* python = PythonKindOf(kind);
  return python != nullptr ? python->argumentType : "object";
}

const char* PythonResultType(Vek::ValueKind kind) {
  const PythonKind* python = PythonKindOf(kind);
  return python != nullptr ? python->resultType : "object";
}

std::string ExpectedText(Vek::ValueKind kind) {
  const PythonKind* python = PythonKindOf(kind);
  return python != nullptr ? python->expected : "?";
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

// Built by appending rather than through a string stream: a command's doc is made for every
// command when the commands are bound, in every run, and the first stream of a process sets up
// the C++ locale with all its facets (about half a megabyte of the start's peak memory).
std::string DocText(const Vek::CommandRecord& record) {
  std::string doc = Vek::ToUtf8(record.description) + "\n\nArguments:\n";
  if (record.arguments.empty()) doc += "    none\n";
  for (const Vek::PropertyRecord& argument : record.arguments) {
    doc += "    " + argument.name + " (" + TypePair(argument.kind, false) +
           "): " + Vek::ToUtf8(argument.description) + "\n";
  }
  doc += "\nReturns:\n";
  if (record.hasReturnValue) {
    doc += "    " + TypePair(record.returnValue.kind, true) + ": " +
           Vek::ToUtf8(record.returnValue.description) + "\n";
  } else {
    doc += "    None\n";
  }
  doc +=
      "\nRaises TypeError for a missing, unknown or wrongly typed argument before the command "
      "runs;\nValueError or RuntimeError with the command's own message when it fails.";
  return doc;
}

namespace {

// The type a signature spells for the kind, as a Python object.
py::object Annotation(Vek::ValueKind kind, bool isResult) {
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  scope["Sequence"] = py::module_::import("collections.abc").attr("Sequence");
  return py::eval(isResult ? PythonResultType(kind) : PythonArgumentType(kind), scope);
}

}  // namespace

py::object InspectSignature(const PreparedCommand& command) {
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
  return inspect.attr("Signature")(parameters, py::arg("return_annotation") = result);
}

}  // namespace KeloViewScript
