// viewscript: --trace, a record of what the viewer was told, and the format traces share.
//
// A trace is one JSON object per line. A command call (refused ones included) reads
//   {"call": 3, "command": "SetPickAperture", "args": [3], "kwargs": {},
//    "error": {"type": "ValueError", "message": "Please provide a value greater than 4."}}
// with "result": VALUE in place of "error" when the call returned. A change made through the
// viewer module reads {"viewer": "remove_session", "args": []}. Keyword arguments keep the order
// they were given in, since the first one refused decides the error. Values are JSON numbers,
// bools, strings, null and lists; a float JSON cannot hold (NaN, an infinity) is
// {"$float": "nan" | "-nan" | "inf" | "-inf"}, a tuple {"$tuple": [...]}, an int too long for
// decimal {"$int": "0x..."}, a str with lone surrogates {"$str": "..."} and any other object
// {"$object": TYPE, "repr": REPR}, so that a replay refuses it with the same message. The file is
// a log (LogFile.h): each record of a call that returned is kept, whatever ends the run, and
// reaches the file within about a millisecond. Floats are written as repr() writes them. Records
// are written by TraceEncoding.h, which never fails: what cannot be written whole (too deep,
// holding itself, a conversion that fails) is such a stand-in.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "viewscript/files/LogFile.h"
#include "viewscript/trace/TraceEncoding.h"

namespace KeloViewScript {

namespace py = pybind11;

class Trace {
 public:
  // The trace being written, or null: one load on every call when tracing is off.
  static Trace* Active() { return active_; }

  // Starts the active trace at `path`, a log (LogFile.h): the file there is replaced now and
  // keeps each record once its call returns, whatever ends the run later. Throws
  // OutputError naming the path and the reason when it cannot be written; the file is then left
  // as it was. A process forked from this one writes nothing to the trace.
  static void Start(const std::string& path);
  // Completes the active trace, if any. A trace that could not be written was reported as one
  // line on stderr at its first failure and holds the records before it; Failed() then tells.
  static void Stop();
  // Whether a trace of this run could not be written.
  static bool Failed() { return failed_; }

  // Writes the record of one call, numbered now: `call` holds its arguments (TraceEncoding.h),
  // `result` is the returned object or null with the Python error indicator set (left set). A
  // host running calls from several threads writes each record in the same hold of the viewer
  // lock as the call's run, so that the records are in the order the calls ran and their numbers
  // increase down the file. Never raises.
  void RecordCall(CallRecord& call, PyObject* result);
  // Records a change made through the viewer module, after it succeeded (in the same hold of the
  // viewer lock): its positional arguments `args` (a tuple) and its keyword arguments `kwargs` (a
  // dict, or null for none). Never raises.
  void RecordViewerChange(const char* name, PyObject* args, PyObject* kwargs = nullptr);

 private:
  explicit Trace(std::unique_ptr<LogFile> file);
  // Appends `line`, a whole record with its end of line.
  void Write(std::string_view line);
  // The next call's number as its record begins: `{"call": N, `.
  std::string_view NextCallNumber();
  static void ForgetInChild();

  static Trace* active_;
  static bool failed_;
  std::unique_ptr<LogFile> file_;
  TraceText line_;     // a viewer change's record being made, its room kept
  std::string error_;  // the first write that failed
  // The last call's number, counted in its text: `{"call": N, ` at the end of the array, from
  // callNumberStart_ on.
  char callNumber_[kCallNumberRoom] = {};
  std::size_t callNumberStart_ = 0;
};

// Records the change viewer.<name>(*args, **kwargs) in the active trace, if one is written
// (`kwargs` may be null). The rendering part reaches it through the program's services
// (RenderingInterface.h).
void RecordViewerChangeIfTracing(const char* name, PyObject* args, PyObject* kwargs = nullptr);

// Makes viewer.<name> one of the changes a replay may make. Only DefChange calls it: a replay
// runs nothing else, so a hand-written trace cannot reach viewer functions that write files.
void RegisterReplayableChange(const char* name);

// A file's path as a trace records it: absolute, so that a replay from another folder reads the
// same file (as given when the current folder is gone). Throws nothing.
inline std::string RecordedPath(const std::string& path) {
  try {
    return std::filesystem::absolute(path).lexically_normal().string();
  } catch (const std::exception&) {
    return path;
  }
}

}  // namespace KeloViewScript
