// viewscript: reading a trace (the format is described in Trace.h).
//
// A trace is read whole and checked before any record is used: a replay or a script made from a
// trace then never acts on part of a malformed file.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace KeloViewScript {

namespace py = pybind11;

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

// A recorded outcome as a reader sees it: "returned [1.0, 2.0, 3.0]" or "raised ValueError: ...".
std::string OutcomeText(const py::dict& outcome);

// The exception's own text ("TYPE: MESSAGE"), without the traceback pybind11 adds to what().
std::string ErrorText(const py::error_already_set& error);

}  // namespace KeloViewScript
