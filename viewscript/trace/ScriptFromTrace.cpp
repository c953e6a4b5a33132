// viewscript: --script-from-trace, a Python script that makes a trace's calls again.
#include "viewscript/trace/ScriptFromTrace.h"

#include <filesystem>
#include <sstream>
#include <string>

#include "viewscript/files/SafeFile.h"
#include "viewscript/run/StandardStreams.h"
#include "viewscript/trace/TraceReader.h"

namespace KeloViewScript {
namespace {

std::string Repr(const py::handle& value) { return py::repr(value).cast<std::string>(); }

bool IsIdentifier(const std::string& name) {
  return py::str(name).attr("isidentifier")().cast<bool>() &&
         !py::module_::import("keyword").attr("iskeyword")(name).cast<bool>();
}

// Python source that makes the value a JSON form (as TraceReader checked it) stands for.
std::string Source(const py::handle& encoded) {
  if (py::isinstance<py::list>(encoded)) {
    std::string text = "[";
    bool first = true;
    for (const py::handle item : encoded) {
      text += (first ? "" : ", ") + Source(item);
      first = false;
    }
    return text + "]";
  }
  if (py::isinstance<py::dict>(encoded)) {
    const auto form = py::reinterpret_borrow<py::dict>(encoded);
    if (form.contains("$tuple")) {
      const py::list items = form["$tuple"];
      std::string text = "(";
      for (const py::handle item : items) text += Source(item) + ", ";
      if (items.size() > 1) text.resize(text.size() - 2);
      if (items.size() == 1) text.pop_back();
      return text + ")";
    }
    if (form.contains("$float")) return "float(" + Repr(form["$float"]) + ")";
    if (form.contains("$str")) return Repr(form["$str"]);
    if (form.contains("$int")) return "int(" + Repr(form["$int"]) + ", 16)";
    // The stand-in a replay makes: an object of a class with the recorded name and repr.
    return "type(" + Repr(form["$object"]) +
           ", (), {\"__repr__\": lambda self: " + Repr(form["repr"]) + "})()";
  }
  return Repr(encoded);
}

std::string Arguments(const TraceRecord& record) {
  std::string text;
  for (const py::handle value : record.encodedArgs)
    text += (text.empty() ? "" : ", ") + Source(value);
  py::dict unusual;  // keywords that are no identifiers, passed as **{...}
  for (const auto& item : record.encodedKwargs) {
    const std::string name = py::str(item.first);
    if (!IsIdentifier(name)) {
      unusual[item.first] = item.second;
      continue;
    }
    text += (text.empty() ? "" : ", ") + name + "=" + Source(item.second);
  }
  if (!unusual.empty()) {
    std::string spread = "**{";
    bool first = true;
    for (const auto& item : unusual) {
      spread += (first ? "" : ", ") + Repr(item.first) + ": " + Source(item.second);
      first = false;
    }
    text += (text.empty() ? "" : ", ") + spread + "}";
  }
  return text;
}

// A comment's text on one line.
std::string OneLine(std::string text) {
  for (std::size_t at = 0; (at = text.find_first_of("\r\n", at)) != std::string::npos;)
    text.replace(at, 1, text[at] == '\n' ? "\\n" : "\\r");
  return text;
}

// The name of a built-in exception class, so that `except NAME:` catches what was recorded;
// "Exception" for any other type.
std::string ExceptName(const std::string& type) {
  const py::module_ builtins = py::module_::import("builtins");
  if (IsIdentifier(type) && py::hasattr(builtins, type.c_str())) {
    const py::object found = builtins.attr(type.c_str());
    if (PyType_Check(found.ptr()) && PyObject_IsSubclass(found.ptr(), PyExc_Exception) == 1)
      return type;
  }
  PyErr_Clear();
  return "Exception";
}

std::string ScriptHead(const std::string& tracePath, const std::string& commandsName) {
  std::ostringstream script;
  script << kScriptMarker << " from "
         << OneLine(std::filesystem::absolute(tracePath).lexically_normal().string())
         << ".\n# The recorded calls and viewer changes, in order, each call with its recorded "
            "outcome as a comment.\n# Run it with viewscript.\n"
         << "import " << commandsName << "\nimport viewer\n\n";
  return script.str();
}

// The lines that make the record's call or change again.
std::string ScriptLines(const TraceRecord& record, const std::string& commandsName) {
  if (record.isViewerChange) return "viewer." + record.name + "(" + Arguments(record) + ")\n";
  const std::string call = (IsIdentifier(record.name) ? commandsName + "." + record.name
                                                      : "getattr(" + commandsName + ", " +
                                                            Repr(py::str(record.name)) + ")") +
                           "(" + Arguments(record) + ")";
  const std::string outcome = OneLine(OutcomeText(record.outcome));
  if (record.outcome.contains("result")) return call + "  # " + outcome + "\n";
  const py::dict error = record.outcome["error"];
  return "try:\n    " + call + "\nexcept " + ExceptName(py::str(error["type"])) + ":  # " +
         outcome + "\n    pass\n";
}

// Bytes gathered before each write of the script.
constexpr std::size_t kWriteBlock = std::size_t{1} << 16;

}  // namespace

int WriteScriptFromTrace(const std::string& tracePath, const std::string& scriptPath,
                         const std::string& commandsName) {
  try {
    TraceReader reader(tracePath, py::module_::import(commandsName.c_str()));
    // A trace that is no trace leaves the script unwritten; a pipe is checked as it is read, and
    // the script is then written only when every line was a record.
    reader.CheckAllAndRewind();
    SafeFile script(AbsolutePath(scriptPath), OutputKind::Script);
    std::string text = ScriptHead(tracePath, commandsName);
    TraceRecord record;
    while (reader.Next(record)) {
      text += ScriptLines(record, commandsName);
      if (text.size() >= kWriteBlock) {
        script.Write(text);
        text.clear();
      }
    }
    reader.RequireRecords();
    script.Write(text);
    script.Commit();
  } catch (const TraceError& error) {
    PrintError(std::string("viewscript: ") + error.what() + '\n');
    return 2;
  } catch (const OutputError& error) {
    PrintError(std::string("viewscript: ") + error.what() + '\n');
    return 2;
  }
  PrintOut("viewscript: wrote " + scriptPath + '\n');
  return 0;
}

}  // namespace KeloViewScript
