// viewscript: --trace and --replay, a record of what the viewer was told.
//
// A trace is one JSON object per line. A command call (refused ones included) reads
//   {"call": 3, "command": "SetPickAperture", "args": [3], "kwargs": {},
//    "error": {"type": "ValueError", "message": "Please provide a value greater than 4."}}
// with "result": VALUE in place of "error" when the call returned. A change made through the
// viewer module reads {"viewer": "remove_session", "args": []}. Keyword arguments keep the order
// they were given in, since the first one refused decides the error. Values are JSON numbers,
// bools, strings, null and lists; a float JSON cannot hold (NaN, an infinity) is
// {"$float": "nan" | "-nan" | "inf" | "-inf"}, a tuple {"$tuple": [...]} and any other object
// {"$object": TYPE, "repr": REPR}, so that a replay refuses it with the same message. Records are
// written by TraceEncoding.h, which never fails: what cannot be written whole (too deep, holding
// itself, a conversion that fails) is such a stand-in.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "viewscript/files/SafeFile.h"

namespace KeloViewScript {

namespace py = pybind11;

class Trace {
 public:
  // The trace being written, or null: one load on every call when tracing is off.
  static Trace* Active() { return active_; }

  // Starts the active trace, to be put at `path` (through the safe writer) when it stops.
  // Throws OutputError naming the path and the reason when it cannot be written; an existing
  // file stays as it was.
  static void Start(const std::string& path);
  // Puts the active trace, if any, in its place. A trace that could not be written was reported
  // as one line on stderr at its first failure and leaves the old file as it was; Failed() then
  // tells.
  static void Stop();
  // Whether a trace of this run could not be written.
  static bool Failed() { return failed_; }

  // Writes the record of one call, numbered now: `arguments` is its text up to the outcome
  // (EncodeCallArguments, TraceEncoding.h), `result` the returned object or null with the Python
  // error indicator set (left set). A host running calls from several threads writes each record
  // in the same hold of the viewer lock as the call's run, so that the records are in the order
  // the calls ran and their numbers increase down the file. Never raises.
  void RecordCall(const std::string& arguments, PyObject* result);
  // Records a change made through the viewer module, after it succeeded (in the same hold of the
  // viewer lock). Never raises.
  void RecordViewerChange(const char* name, PyObject* args);

 private:
  explicit Trace(std::unique_ptr<SafeFile> file) : file_(std::move(file)) {}
  void Write(const std::string& line);

  static Trace* active_;
  static bool failed_;
  std::unique_ptr<SafeFile> file_;
  std::string error_;  // the first write that failed
  long calls_ = 0;
};

// Records the change viewer.<name>(*args) in the active trace, if one is written. The rendering
// part reaches it through the program's services (RenderingInterface.h).
void RecordViewerChangeIfTracing(const char* name, PyObject* args);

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

// The longest line a trace holds (a record with its end of line); a replay refuses a longer one
// after reading no more of it. The encoder keeps every record well below (TraceEncoding.h).
inline constexpr std::size_t kMaxTraceLineBytes = std::size_t{16} * 1024 * 1024;

// One record of a trace as ReadTrace checked it. Hidden like the pybind11 types it holds.
struct __attribute__((visibility("hidden"))) TraceRecord {
  std::string where;  // "FILE:LINE"
  bool isViewerChange = false;
  std::string name;  // the command, or the viewer function of a change
  // The arguments decoded (tuples, non-finite floats, stand-ins for other objects), keyword
  // arguments in call order; and as the trace wrote them.
  py::list args;
  py::dict kwargs;
  py::list encodedArgs;
  py::dict encodedKwargs;
  // A call's recorded outcome as the trace wrote it: {"result": V} or {"error": {...}}.
  py::dict outcome;
};

// A trace that cannot be read or is no trace; what() is "FILE:LINE: what is wrong" or
// "FILE: cannot read the trace: REASON".
class TraceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every record of the trace at `path`, checked before any is used: each line UTF-8 JSON without
// lone surrogates, at most kMaxTraceLineBytes, each call of a command registered in `commands`,
// no name or type text with a NUL. Throws TraceError for a file that cannot be read, a folder, a
// line that is no record, or a trace without any record.
std::vector<TraceRecord> ReadTrace(const std::string& path, const py::module_& commands);

// Runs the trace at `path` again, call by call, through the command functions of `commands`
// and the functions of `viewer`, and compares every outcome with the recorded one. Prints the
// first difference (or a summary) and returns the exit status: 0 when every outcome was
// reproduced, 1 at the first difference, 2 when the file cannot be read or is no trace (also
// when it holds no record at all), after one line "viewscript: FILE:LINE: what is wrong".
// Nothing runs when any line of the trace is malformed.
int Replay(const std::string& path, const py::module_& commands, const py::module_& viewer);

// Writes to `scriptPath` a Python script that makes the calls and viewer changes of the trace
// at `tracePath` again, in order, through the module named `commandsName` and `viewer`, with
// each call's recorded outcome as a comment (a recorded error is caught by its type). Returns
// the exit status: 0 when written, 2 after one line "viewscript: ..." when the trace cannot be
// read or the script cannot be written; an existing script is then left as it was.
int WriteScriptFromTrace(const std::string& tracePath, const std::string& scriptPath,
                         const std::string& commandsName);

}  // namespace KeloViewScript
