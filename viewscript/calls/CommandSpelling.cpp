// viewscript: the Python spellings of the commands.
#include "viewscript/calls/CommandSpelling.h"

#include <sstream>

#include "host/commands/WideString.h"

namespace KeloViewScript {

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
