// viewscript: reading a trace, every record checked before any is used.
#include "viewscript/trace/TraceReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

#include "viewscript/trace/Trace.h"

namespace KeloViewScript {
namespace {

// A trace that is no trace: what() is the line's complaint.
class MalformedTrace : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::set<std::string>& ReplayableChanges() {
  static std::set<std::string> names;
  return names;
}

// A class named like the recorded object's type, whose repr is the recorded one.
py::object StandIn(const std::string& typeName, const std::string& repr) {
  py::dict body;
  body["__repr__"] = py::cpp_function([text = repr](const py::handle&) { return text; },
                                      py::is_method(py::none()));
  const py::object type = py::module_::import("builtins").attr("type")(typeName, py::tuple(), body);
  return type();
}

std::string TypeName(const py::handle& value) { return Py_TYPE(value.ptr())->tp_name; }

std::string Repr(const py::handle& value) { return py::repr(value).cast<std::string>(); }

// The value a JSON form stands for. Throws MalformedTrace for an object that is none of the
// forms Encode writes.
py::object Decode(const py::handle& value) {
  if (py::isinstance<py::list>(value)) {
    py::list items;
    for (const py::handle item : value) items.append(Decode(item));
    return std::move(items);
  }
  if (py::isinstance<py::dict>(value)) {
    const auto record = py::reinterpret_borrow<py::dict>(value);
    if (record.size() == 1 && record.contains("$tuple")) {
      if (!py::isinstance<py::list>(record["$tuple"])) {
        throw MalformedTrace("\"$tuple\" holds " + TypeName(record["$tuple"]) + " " +
                             py::repr(record["$tuple"]).cast<std::string>() + ", not a list");
      }
      return py::tuple(Decode(record["$tuple"]));
    }
    if (record.size() == 1 && record.contains("$float")) {
      const py::object name = record["$float"];
      for (const char* known : {"nan", "-nan", "inf", "-inf"}) {
        if (py::isinstance<py::str>(name) && name.cast<std::string>() == known) {
          return py::module_::import("builtins").attr("float")(name);
        }
      }
      throw MalformedTrace("\"$float\" holds " + py::repr(name).cast<std::string>() +
                           ", not one of \"nan\", \"-nan\", \"inf\", \"-inf\"");
    }
    if (record.size() == 2 && record.contains("$object") && record.contains("repr") &&
        py::isinstance<py::str>(record["$object"]) && py::isinstance<py::str>(record["repr"])) {
      const std::string typeName = py::str(record["$object"]);
      if (typeName.find('\0') != std::string::npos) {
        throw MalformedTrace("the type name of a recorded object holds a NUL character: " +
                             Repr(record["$object"]));
      }
      return StandIn(typeName, py::str(record["repr"]));
    }
    throw MalformedTrace("a JSON object that is no recorded value: " +
                         py::repr(value).cast<std::string>());
  }
  if (value.is_none() || py::isinstance<py::bool_>(value) || py::isinstance<py::int_>(value) ||
      py::isinstance<py::float_>(value) || py::isinstance<py::str>(value)) {
    return py::reinterpret_borrow<py::object>(value);
  }
  throw MalformedTrace(TypeName(value) + " " + py::repr(value).cast<std::string>() +
                       " is no recorded value");
}


}  // namespace

void RegisterReplayableChange(const char* name) { ReplayableChanges().insert(name); }

// The exception's own text, without the traceback pybind11 adds to what().
std::string ErrorText(const py::error_already_set& error) {
  return py::str(error.type().attr("__name__")).cast<std::string>() + ": " +
         py::str(error.value()).cast<std::string>();
}

namespace {

// Every str of a parsed line, keys included, as UTF-8 can hold it: JSON's \\u escapes can spell
// a lone surrogate, which is no character. Throws MalformedTrace.
void CheckTexts(const py::handle& value) {
  if (PyUnicode_Check(value.ptr())) {
    if (PyUnicode_AsUTF8AndSize(value.ptr(), nullptr) == nullptr) {
      PyErr_Clear();
      throw MalformedTrace(
          "a string holds a lone surrogate (a \\ud800 to \\udfff escape alone), "
          "which is no character");
    }
  } else if (PyList_Check(value.ptr())) {
    for (const py::handle item : value) CheckTexts(item);
  } else if (PyDict_Check(value.ptr())) {
    for (const auto& item : py::reinterpret_borrow<py::dict>(value)) {
      CheckTexts(item.first);
      CheckTexts(item.second);
    }
  }
}

// The text of a name or type field, which holds no NUL (it would cut the name short where it is
// used). Throws MalformedTrace.
std::string NameText(const py::handle& value, const char* what) {
  std::string text = py::str(value);
  if (text.find('\0') != std::string::npos)
    throw MalformedTrace(std::string(what) + " holds a NUL character: " + Repr(value));
  return text;
}

// One line as a record whose fields have the types the users of a trace rely on, its values
// decoded once here so that nothing later can find them malformed. Throws MalformedTrace.
TraceRecord ParseRecord(const py::object& loads, const py::object& refuseConstant,
                        const std::set<std::string>& commandNames, const std::string& line) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "strict");
  if (decoded == nullptr) {
    const py::error_already_set error;
    const auto at = py::getattr(error.value(), "start", py::none());
    throw MalformedTrace(
        "not JSON: not UTF-8 text" +
        (at.is_none() ? std::string() : " (byte " + py::str(at).cast<std::string>() + ")"));
  }
  const auto text = py::reinterpret_steal<py::str>(decoded);
  py::object parsed;
  try {
    parsed = loads(text, py::arg("parse_constant") = refuseConstant);
  } catch (py::error_already_set& error) {
    throw MalformedTrace("not JSON: " + ErrorText(error));
  }
  CheckTexts(parsed);
  if (!py::isinstance<py::dict>(parsed)) {
    throw MalformedTrace("not a trace record: a JSON " + TypeName(parsed) + ", not an object");
  }
  const py::dict record = parsed;
  const bool isChange = record.contains("viewer");
  const bool isCall = record.contains("command");
  if (isChange == isCall) {
    throw MalformedTrace(
        isChange
            ? "not a trace record: both a call (\"command\") and a viewer change (\"viewer\")"
            : "not a trace record: neither a call (\"command\") nor a viewer change (\"viewer\")");
  }
  if (!record.contains("args") || !py::isinstance<py::list>(record["args"])) {
    throw MalformedTrace("\"args\" must be a list of the positional arguments");
  }
  TraceRecord result;
  result.isViewerChange = isChange;
  result.encodedArgs = record["args"];
  if (isChange) {
    if (!py::isinstance<py::str>(record["viewer"])) {
      throw MalformedTrace("\"viewer\" must be a str, not " + TypeName(record["viewer"]) + " " +
                           py::repr(record["viewer"]).cast<std::string>());
    }
    result.name = NameText(record["viewer"], "the viewer change");
    if (ReplayableChanges().count(result.name) == 0) {
      throw MalformedTrace("viewer." + result.name + " is no change a trace records");
    }
    result.args = Decode(result.encodedArgs);
    return result;
  }
  if (!py::isinstance<py::str>(record["command"]))
    throw MalformedTrace("\"command\" must be a str");
  result.name = NameText(record["command"], "the command name");
  if (commandNames.count(result.name) == 0)
    throw MalformedTrace(result.name + " is no command of the module");
  if (!record.contains("kwargs") || !py::isinstance<py::dict>(record["kwargs"])) {
    throw MalformedTrace("\"kwargs\" must be an object of the keyword arguments");
  }
  if (record.contains("result") == record.contains("error")) {
    throw MalformedTrace(record.contains("result")
                             ? "a call has a \"result\" or an \"error\", not both"
                             : "a call needs its \"result\" or its \"error\"");
  }
  if (record.contains("error")) {
    const py::object error = record["error"];
    if (!py::isinstance<py::dict>(error) || !error.contains("type") || !error.contains("message") ||
        !py::isinstance<py::str>(error["type"]) || !py::isinstance<py::str>(error["message"])) {
      throw MalformedTrace("\"error\" must be {\"type\": str, \"message\": str}");
    }
    NameText(error["type"], "the error's type");
    result.outcome["error"] = error;
  } else {
    Decode(record["result"]);
    result.outcome["result"] = record["result"];
  }
  result.args = Decode(result.encodedArgs);
  result.encodedKwargs = record["kwargs"];
  for (const auto& item : result.encodedKwargs) NameText(item.first, "a keyword");
  for (const auto& item : result.encodedKwargs) result.kwargs[item.first] = Decode(item.second);
  return result;
}



// One line of the trace, its end of line dropped; false at the end of the file. Reads at most
// kMaxTraceLineBytes and a byte more, so that a file without line ends (/dev/zero) costs no
// more memory. Throws TraceError for a longer line or a read error.
bool ReadLine(std::FILE* file, const std::string& where, std::string& line) {
  line.clear();
  for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
    if (c == '\n') return true;
    if (line.size() == kMaxTraceLineBytes) {
      throw TraceError(where + ": a line longer than " + std::to_string(kMaxTraceLineBytes) +
                       " bytes, which no trace record is");
    }
    line += static_cast<char>(c);
  }
  if (std::ferror(file) != 0)
    throw TraceError(where + ": cannot read the trace: " + std::strerror(errno));
  return !line.empty();
}

using FileCloser = int (*)(std::FILE*);

}  // namespace

std::vector<TraceRecord> ReadTrace(const std::string& path, const py::module_& commands) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    throw TraceError(path + ":1: cannot read the trace: it is a folder");
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw TraceError(path + ": cannot read the trace: " + std::strerror(errno));
  // dir() binds the parts the viewer module loads on first use: a trace may hold their changes.
  py::module_::import("builtins").attr("dir")(py::module_::import("viewer"));
  const py::object loads = py::module_::import("json").attr("loads");
  // Traces hold JSON only; Python's json would otherwise read NaN and Infinity.
  const py::object refuseConstant = py::cpp_function([](const py::str& constant) -> py::object {
    throw py::value_error(py::str("{} is not JSON (a float JSON cannot hold is written "
                                  "{{\"$float\": ...}})")
                              .format(constant)
                              .cast<std::string>());
  });
  std::set<std::string> commandNames;
  for (const py::handle name : commands.attr("__all__")) commandNames.insert(py::str(name));
  std::vector<TraceRecord> records;
  std::string line;
  long lineNumber = 0;
  while (ReadLine(file.get(), path + ":" + std::to_string(lineNumber + 1), line)) {
    ++lineNumber;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string where = path + ":" + std::to_string(lineNumber);
    try {
      records.push_back(ParseRecord(loads, refuseConstant, commandNames, line));
    } catch (const MalformedTrace& error) {
      throw TraceError(where + ": " + error.what());
    } catch (py::error_already_set& error) {
      throw TraceError(where + ": " + ErrorText(error));
    }
    records.back().where = where;
  }
  if (records.empty()) {
    throw TraceError(path + ":" + std::to_string(lineNumber + 1) +
                     ": no calls recorded: the trace is empty");
  }
  return records;
}

std::string OutcomeText(const py::dict& outcome) {
  if (outcome.contains("result"))
    return "returned " + py::repr(Decode(outcome["result"])).cast<std::string>();
  const py::dict error = outcome["error"];
  return "raised " + py::str(error["type"]).cast<std::string>() + ": " +
         py::str(error["message"]).cast<std::string>();
}

}  // namespace KeloViewScript
