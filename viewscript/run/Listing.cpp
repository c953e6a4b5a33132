// viewscript: listings and type stubs of the registered commands.
#include "viewscript/run/Listing.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/commands/WideString.h"
#include "viewscript/calls/CommandSpelling.h"
#include "viewscript/files/SafeFile.h"
#include "viewscript/viewer/wrap_viewer.h"

namespace KeloViewScript {
namespace {

// Turns the command table into three outputs: a JSON document, a numbered text listing and Python
// stub files. The JSON and text printers and the stub text walk the table's commands in its order
// and read the same records, so names, signatures and descriptions agree between them. JSON is
// built as Python objects and serialised by Python's json module, while the text goes straight to
// the stream. Writing the stubs composes the commands' text here and takes the viewer's from
// elsewhere, then hands both to the safe writer.
py::dict JsonProperty(const Vek::PropertyRecord& property, bool isResult) {
  py::dict entry;
  // A result has neither a name nor a required flag, so readers of the JSON must not expect these
  // keys in it.
  if (!isResult) entry["name"] = property.name;
  entry["type"] = Vek::ValueKindName(property.kind);
  entry["python_type"] =
      isResult ? PythonResultType(property.kind) : PythonArgumentType(property.kind);
  entry["description"] = Vek::ToUtf8(property.description);
  if (!isResult) entry["required"] = property.requirement == PropertyBase::kRequired;
  return entry;
}

void PrintJson(const CommandTable& table, std::ostream& out) {
  const VekStrongModule& module = table.GetModule();
  py::dict document;
  py::dict moduleEntry;
  moduleEntry["name"] = module.GetName();
  moduleEntry["short_name"] = module.GetShortName();
  moduleEntry["description"] = Vek::ToUtf8(module.GetDescription());
  document["module"] = moduleEntry;
  py::list commands;
  for (const PreparedCommand& command : table.GetCommands()) {
    const Vek::CommandRecord& record = *command.record;
    py::dict entry;
    entry["name"] = record.name;
    entry["description"] = Vek::ToUtf8(record.description);
    py::list arguments;
    for (const Vek::PropertyRecord* argument : command.arguments)
      arguments.append(JsonProperty(*argument, false));
    entry["arguments"] = arguments;
    // Both branches must have one C++ type, hence the py::object around the dict. A command that
    // returns nothing gets "result": null, so the key is present for every command.
    entry["result"] =
        record.hasReturnValue ? py::object(JsonProperty(record.returnValue, true)) : py::none();
    entry["signature"] = record.name + SignatureText(record);
    commands.append(entry);
  }
  document["commands"] = commands;
  const py::object dumps = py::module_::import("json").attr("dumps");
  out << py::str(dumps(document, py::arg("indent") = 2, py::arg("ensure_ascii") = false))
             .cast<std::string>()
      << '\n';
}

void PrintText(const CommandTable& table, std::ostream& out) {
  const VekStrongModule& module = table.GetModule();
  out << module.GetName() << " (Python module " << module.GetShortName()
      << "): " << table.GetCommands().size() << " commands\n";
  int number = 0;
  for (const PreparedCommand& command : table.GetCommands()) {
    const Vek::CommandRecord& record = *command.record;
    out << '\n' << ++number << ". " << record.name << SignatureText(record) << '\n';
    out << "    " << Vek::ToUtf8(record.description) << '\n';
    for (const Vek::PropertyRecord* argument : command.arguments) {
      out << "    " << argument->name << ": " << PythonArgumentType(argument->kind) << " ("
          << Vek::ValueKindName(argument->kind) << ") " << Vek::ToUtf8(argument->description)
          << '\n';
    }
    // Without a return value the record's returnValue is not read, and the entry ends after its
    // arguments.
    if (record.hasReturnValue) {
      out << "    returns " << PythonResultType(record.returnValue.kind) << " ("
          << Vek::ValueKindName(record.returnValue.kind) << ") "
          << Vek::ToUtf8(record.returnValue.description) << '\n';
    }
  }
}

// Escaping every quote, not only runs of three, keeps a text that ends in a quote from merging
// with the closing ones: say "hi" becomes say \"hi\". Doubling backslashes makes Python read back
// the original text. Line breaks stay as they are, which triple quotes allow.
std::string DocstringLiteral(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return "\"\"\"" + escaped + "\"\"\"";
}

// The first line gets no indent because the caller has already written it, and empty lines get
// none, to avoid trailing spaces. With four spaces, "a\n\nb" becomes "a\n\n    b". A final line
// break in the text is dropped.
std::string Indented(const std::string& text, const std::string& indent) {
  std::string result;
  std::istringstream lines(text);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    result += (first ? "" : "\n") + (line.empty() || first ? "" : indent) + line;
    first = false;
  }
  return result;
}

}  // namespace

void PrintListing(const CommandTable& table, bool json, std::ostream& out) {
  if (json) {
    PrintJson(table, out);
  } else {
    PrintText(table, out);
  }
}

std::string CommandStub(const CommandTable& table) {
  const VekStrongModule& module = table.GetModule();
  std::ostringstream stub;
  stub << kStubMarker << "\n# " << module.GetShortName() << ".pyi: the commands of "
       << module.GetName()
       << " as viewscript scripts call them (from the registrations).\n"
          "from collections.abc import Sequence\n\n"
          "__all__ = [";
  // The separator precedes each name but the first, so commands A and B give ["A", "B"] and an
  // empty table gives [].
  bool first = true;
  for (const PreparedCommand& command : table.GetCommands()) {
    stub << (first ? "" : ", ") << '"' << command.record->name << '"';
    first = false;
  }
  stub << "]\n";
  for (const PreparedCommand& command : table.GetCommands()) {
    const Vek::CommandRecord& record = *command.record;
    // The docstring is the whole body of the function, which Python accepts without a further
    // statement.
    stub << "\ndef " << record.name << SignatureText(record) << ":\n    "
         << Indented(DocstringLiteral(DocText(record)), "    ") << "\n";
  }
  return stub.str();
}

std::string WriteStubs(const CommandTable& table, const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A folder that already exists is no error here, so stubs can be written into it again.
  if (error) throw std::runtime_error(folder + ": cannot create the folder: " + error.message());
  const std::string commands =
      (std::filesystem::path(folder) / (table.GetModule().GetShortName() + ".pyi")).string();
  const std::string viewer = (std::filesystem::path(folder) / "viewer.pyi").string();
  // Both are checked and written before either is put in place, so that a refused or failed
  // stub leaves both as they were.
  SafeFile commandsFile(commands, OutputKind::Stub);
  SafeFile viewerFile(viewer, OutputKind::Stub);
  commandsFile.Write(CommandStub(table));
  viewerFile.Write(ViewerStub());
  commandsFile.Commit();
  viewerFile.Commit();
  return commands + " " + viewer;
}

}  // namespace KeloViewScript
