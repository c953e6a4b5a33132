// viewscript: reading a trace, every record checked before any is used.
#include "viewscript/trace/TraceReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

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
bool IsPlain(PyObject* value) {
  return value == Py_None || PyFloat_CheckExact(value) || PyLong_CheckExact(value) ||
         PyUnicode_CheckExact(value) || PyBool_Check(value);
}

py::object Decode(const py::handle& value) {
  if (IsPlain(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  if (py::isinstance<py::list>(value)) {
    // A list of plain values stands for itself; it is never changed.
    bool plain = true;
    for (const py::handle item : value) plain = plain && IsPlain(item.ptr());
    if (plain) return py::reinterpret_borrow<py::object>(value);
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
    if (record.size() == 1 && record.contains("$str")) {
      if (!py::isinstance<py::str>(record["$str"]))
        throw MalformedTrace("\"$str\" holds " + TypeName(record["$str"]) + ", not a str");
      return record["$str"];
    }
    if (record.size() == 1 && record.contains("$int")) {
      const py::object digits = record["$int"];
      if (py::isinstance<py::str>(digits)) {
        const std::string text = py::str(digits);
        const std::size_t start = text.rfind("-0x", 0) == 0 ? 3 : text.rfind("0x", 0) == 0 ? 2 : 0;
        if (start != 0 && text.size() > start &&
            text.find_first_not_of("0123456789abcdefABCDEF", start) == std::string::npos) {
          return py::module_::import("builtins").attr("int")(digits, 16);
        }
      }
      throw MalformedTrace("\"$int\" holds " + Repr(digits) +
                           ", not hexadecimal digits after 0x or -0x");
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
    const auto object = py::reinterpret_borrow<py::dict>(value);
    // A recorded str that holds lone surrogates (a path of bytes that are no UTF-8).
    if (object.size() == 1 && object.contains("$str") && PyUnicode_Check(object["$str"].ptr()))
      return;
    for (const auto& item : object) {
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

// A record's field, borrowed, or null.
PyObject* Field(PyObject* record, const py::object& key) {
  PyObject* value = PyDict_GetItemWithError(record, key.ptr());
  if (value == nullptr && PyErr_Occurred() != nullptr) throw py::error_already_set();
  return value;
}

// The line's JSON value. The decoder's own scanner reads a well-formed line at once; anything
// else goes through decode(), whose complaint is the one reported.
py::object ParseJson(const RecordKeys& keys, const py::str& text) {
  PyObject* scanned = PyObject_CallFunction(keys.scan.ptr(), "On", text.ptr(), Py_ssize_t{0});
  if (scanned != nullptr) {
    const auto pair = py::reinterpret_steal<py::object>(scanned);
    if (PyTuple_Check(scanned) && PyTuple_GET_SIZE(scanned) == 2 &&
        PyLong_AsSsize_t(PyTuple_GET_ITEM(scanned, 1)) == PyUnicode_GET_LENGTH(text.ptr())) {
      return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(scanned, 0));
    }
  }
  PyErr_Clear();
  try {
    return keys.decode(text);
  } catch (py::error_already_set& error) {
    throw MalformedTrace("not JSON: " + ErrorText(error));
  }
}

// One line as a record whose fields have the types the users of a trace rely on, its values
// decoded once here so that nothing later can find them malformed. Throws MalformedTrace.
TraceRecord ParseRecord(const RecordKeys& keys, const py::object& commandNames,
                        const std::string& line) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "strict");
  if (decoded == nullptr) {
    const py::error_already_set error;
    const auto at = py::getattr(error.value(), "start", py::none());
    throw MalformedTrace(
        "not JSON: not UTF-8 text" +
        (at.is_none() ? std::string() : " (byte " + py::str(at).cast<std::string>() + ")"));
  }
  const py::object parsed = ParseJson(keys, py::reinterpret_steal<py::str>(decoded));
  CheckTexts(parsed);
  if (!PyDict_Check(parsed.ptr())) {
    throw MalformedTrace("not a trace record: a JSON " + TypeName(parsed) + ", not an object");
  }
  PyObject* record = parsed.ptr();
  PyObject* viewer = Field(record, keys.viewer);
  PyObject* command = Field(record, keys.command);
  if ((viewer != nullptr) == (command != nullptr)) {
    throw MalformedTrace(
        viewer != nullptr
            ? "not a trace record: both a call (\"command\") and a viewer change (\"viewer\")"
            : "not a trace record: neither a call (\"command\") nor a viewer change (\"viewer\")");
  }
  PyObject* args = Field(record, keys.args);
  if (args == nullptr || !PyList_Check(args)) {
    throw MalformedTrace("\"args\" must be a list of the positional arguments");
  }
  TraceRecord result;
  result.isViewerChange = viewer != nullptr;
  result.encodedArgs = py::reinterpret_borrow<py::list>(args);
  if (viewer != nullptr) {
    const auto name = py::reinterpret_borrow<py::object>(viewer);
    if (!PyUnicode_Check(viewer)) {
      throw MalformedTrace("\"viewer\" must be a str, not " + TypeName(name) + " " + Repr(name));
    }
    result.name = NameText(name, "the viewer change");
    if (ReplayableChanges().count(result.name) == 0) {
      throw MalformedTrace("viewer." + result.name + " is no change a trace records");
    }
    result.args = Decode(result.encodedArgs);
    // Keyword arguments only where the change took some.
    if (PyObject* kwargs = Field(record, keys.kwargs)) {
      if (!PyDict_Check(kwargs))
        throw MalformedTrace("\"kwargs\" must be an object of the keyword arguments");
      result.encodedKwargs = py::reinterpret_borrow<py::dict>(kwargs);
      for (const auto& item : result.encodedKwargs) NameText(item.first, "a keyword");
      for (const auto& item : result.encodedKwargs) result.kwargs[item.first] = Decode(item.second);
    }
    return result;
  }
  if (!PyUnicode_Check(command)) throw MalformedTrace("\"command\" must be a str");
  result.name = NameText(py::reinterpret_borrow<py::object>(command), "the command name");
  if (PySet_Contains(commandNames.ptr(), command) != 1)
    throw MalformedTrace(result.name + " is no command of the module");
  PyObject* kwargs = Field(record, keys.kwargs);
  if (kwargs == nullptr || !PyDict_Check(kwargs)) {
    throw MalformedTrace("\"kwargs\" must be an object of the keyword arguments");
  }
  PyObject* returned = Field(record, keys.result);
  PyObject* error = Field(record, keys.error);
  if ((returned != nullptr) == (error != nullptr)) {
    throw MalformedTrace(returned != nullptr ? "a call has a \"result\" or an \"error\", not both"
                                             : "a call needs its \"result\" or its \"error\"");
  }
  if (error != nullptr) {
    PyObject* type = PyDict_Check(error) ? Field(error, keys.type) : nullptr;
    PyObject* message = PyDict_Check(error) ? Field(error, keys.message) : nullptr;
    if (type == nullptr || message == nullptr || !PyUnicode_Check(type) ||
        !PyUnicode_Check(message)) {
      throw MalformedTrace("\"error\" must be {\"type\": str, \"message\": str}");
    }
    NameText(py::reinterpret_borrow<py::object>(type), "the error's type");
    result.outcome[keys.error] = py::reinterpret_borrow<py::object>(error);
  } else {
    Decode(returned);
    result.outcome[keys.result] = py::reinterpret_borrow<py::object>(returned);
  }
  result.args = Decode(result.encodedArgs);
  result.encodedKwargs = py::reinterpret_borrow<py::dict>(kwargs);
  for (const auto& item : result.encodedKwargs) NameText(item.first, "a keyword");
  for (const auto& item : result.encodedKwargs) result.kwargs[item.first] = Decode(item.second);
  return result;
}

// Zero bytes after the last line that a reader takes for the unused rest of a log of an earlier
// version (which grew the file by up to 8 MiB ahead of its records); more, as from /dev/zero, is
// a line too long.
constexpr unsigned long long kMaxTrailingZeros = 64ULL << 20;
constexpr std::size_t kReadBlock = std::size_t{1} << 16;

}  // namespace

TraceReader::TraceReader(const std::string& path, const py::module_& commands)
    : path_(path), buffer_(kReadBlock) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    throw TraceError(path + ":1: cannot read the trace: it is a folder");
  descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor_ < 0) throw TraceError(path + ": cannot read the trace: " + std::strerror(errno));
  // dir() binds the parts the viewer module loads on first use: a trace may hold their changes.
  py::module_::import("builtins").attr("dir")(py::module_::import("viewer"));
  // Traces hold JSON only; Python's json would otherwise read NaN and Infinity.
  const py::object refuseConstant = py::cpp_function([](const py::str& constant) -> py::object {
    throw py::value_error(py::str("{} is not JSON (a float JSON cannot hold is written "
                                  "{{\"$float\": ...}})")
                              .format(constant)
                              .cast<std::string>());
  });
  const py::object decoder =
      py::module_::import("json").attr("JSONDecoder")(py::arg("parse_constant") = refuseConstant);
  keys_.decode = decoder.attr("decode");
  keys_.scan = decoder.attr("scan_once");
  commandNames_ = py::module_::import("builtins").attr("frozenset")(commands.attr("__all__"));
}

TraceReader::~TraceReader() {
  if (descriptor_ >= 0) close(descriptor_);
}

std::string TraceReader::Where() const { return path_ + ":" + std::to_string(lineNumber_); }

void TraceReader::Fill() {
  // Called with the buffer read to its end.
  begin_ = end_ = 0;
  const std::size_t room =
      static_cast<std::size_t>(std::min<unsigned long long>(buffer_.size(), limit_ - offset_));
  if (room == 0) {
    atEnd_ = true;
    return;
  }
  for (;;) {
    const ssize_t got = read(descriptor_, buffer_.data() + end_, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw TraceError(path_ + ":" + std::to_string(lineNumber_ + 1) +
                       ": cannot read the trace: " + std::strerror(errno));
    }
    if (got == 0) atEnd_ = true;
    end_ += static_cast<std::size_t>(got);
    return;
  }
}

// One line into line_, its end of line dropped; false at the end of the file. Holds at most
// kMaxTraceLineBytes, so that a file without line ends (/dev/zero) costs no more memory. Zero
// bytes that run to the end of the file are the unused rest of an earlier version's log: they,
// and a record a kill cut short before them, end the trace.
bool TraceReader::ReadLine() {
  line_.clear();
  unsigned long long zeros = 0;  // zero bytes read since the last other byte, not yet in line_
  const auto tooLong = [this] {
    return TraceError(path_ + ":" + std::to_string(lineNumber_ + 1) + ": a line longer than " +
                      std::to_string(kMaxTraceLineBytes) + " bytes, which no trace record is");
  };
  for (;;) {
    if (begin_ == end_) {
      if (atEnd_) break;
      Fill();
      continue;
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t size = end_ - begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', size));
    const std::size_t taken = newline != nullptr ? static_cast<std::size_t>(newline - start) : size;
    for (std::size_t at = 0; at < taken;) {
      if (start[at] == '\0') {
        const std::size_t from = at;
        while (at < taken && start[at] == '\0') ++at;
        zeros += at - from;
        if (zeros > kMaxTrailingZeros) throw tooLong();
        continue;
      }
      const auto* zero = static_cast<const char*>(std::memchr(start + at, '\0', taken - at));
      const std::size_t stop = zero != nullptr ? static_cast<std::size_t>(zero - start) : taken;
      if (line_.size() + zeros + (stop - at) > kMaxTraceLineBytes) throw tooLong();
      line_.append(static_cast<std::size_t>(zeros), '\0');
      zeros = 0;
      line_.append(start + at, stop - at);
      at = stop;
    }
    begin_ += taken;
    offset_ += taken;
    if (newline != nullptr) {
      if (line_.size() + zeros > kMaxTraceLineBytes) throw tooLong();
      line_.append(static_cast<std::size_t>(zeros), '\0');
      ++begin_;
      ++offset_;
      ++lineNumber_;
      return true;
    }
  }
  if (zeros != 0 || line_.empty()) return false;
  ++lineNumber_;
  return true;  // a last line without its end of line
}

bool TraceReader::Next(TraceRecord& record) {
  while (ReadLine()) {
    if (line_.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      record = ParseRecord(keys_, commandNames_, line_);
    } catch (const MalformedTrace& error) {
      throw TraceError(Where() + ": " + error.what());
    } catch (py::error_already_set& error) {
      throw TraceError(Where() + ": " + ErrorText(error));
    }
    record.where = Where();
    ++records_;
    return true;
  }
  return false;
}

void TraceReader::RequireRecords() const {
  if (records_ == 0) {
    throw TraceError(path_ + ":" + std::to_string(lineNumber_ + 1) +
                     ": no calls recorded: the trace is empty");
  }
}

bool TraceReader::CheckAllAndRewind() {
  struct stat status {};
  if (fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  TraceRecord record;
  while (Next(record)) {
  }
  RequireRecords();
  if (lseek(descriptor_, 0, SEEK_SET) != 0)
    throw TraceError(path_ + ": cannot read the trace again: " + std::strerror(errno));
  limit_ = offset_;
  begin_ = end_ = 0;
  offset_ = 0;
  atEnd_ = false;
  lineNumber_ = 0;
  records_ = 0;
  return true;
}

std::string OutcomeText(const py::dict& outcome) {
  if (outcome.contains("result"))
    return "returned " + py::repr(Decode(outcome["result"])).cast<std::string>();
  const py::dict error = outcome["error"];
  return "raised " + py::str(error["type"]).cast<std::string>() + ": " +
         py::str(error["message"]).cast<std::string>();
}

}  // namespace KeloViewScript
