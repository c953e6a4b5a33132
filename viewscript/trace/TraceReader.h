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

// One record of a trace as TraceReader checked it. Hidden like the pybind11 types it holds.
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

// What reading a record looks up, made once per reader.
struct __attribute__((visibility("hidden"))) RecordKeys {
  py::object decode;  // a JSON decoder's decode(), refusing NaN and Infinity
  py::object scan;    // and its scanner
  py::str viewer{"viewer"}, command{"command"}, args{"args"}, kwargs{"kwargs"}, result{"result"},
      error{"error"}, type{"type"}, message{"message"};
};

// A trace that cannot be read or is no trace; what() is "FILE:LINE: what is wrong" or
// "FILE: cannot read the trace: REASON".
class TraceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The records of the trace at `path`, one at a time, each checked before it is given: each line
// UTF-8 JSON without lone surrogates (but in a "$str"), at most kMaxTraceLineBytes, each call of
// a command registered in `commands`, no name or type text with a NUL. Zero bytes after the last
// line end the trace: a trace this program writes has none (LogFile.h keeps the file to whole
// records), but those of earlier versions, whose logs grew in reserved blocks, could end in
// zeros when a run was killed, and they still replay. Memory does not grow with the trace's
// length.
class __attribute__((visibility("hidden"))) TraceReader {
 public:
  // Throws TraceError for a file that cannot be read or a folder.
  TraceReader(const std::string& path, const py::module_& commands);
  ~TraceReader();
  TraceReader(const TraceReader&) = delete;
  TraceReader& operator=(const TraceReader&) = delete;

  // Reads the next record into `record`; false at the end. Throws TraceError for a line that
  // is no record or a read error.
  bool Next(TraceRecord& record);
  // The last record's line as written.
  const std::string& Line() const { return line_; }

  // Checks every record to the end and goes back to the start, from where Next() then gives
  // those records and no more (a trace still being written keeps growing). Returns false, having
  // checked nothing, when the file cannot be read again (a pipe). Throws TraceError for a line
  // that is no record, a read error, or a trace without any record.
  bool CheckAllAndRewind();
  // Throws TraceError when no record was read (at the end of the trace).
  void RequireRecords() const;

 private:
  bool ReadLine();
  void Fill();
  std::string Where() const;

  std::string path_;
  int descriptor_ = -1;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;   // unread bytes in buffer_
  unsigned long long offset_ = 0;     // bytes of the file consumed
  unsigned long long limit_ = ~0ULL;  // bytes the checked pass covered
  bool atEnd_ = false;
  long lineNumber_ = 0;
  long records_ = 0;
  std::string line_;
  RecordKeys keys_;
  py::object commandNames_;  // a frozenset of the module's command names
};

// A recorded outcome as a reader sees it: "returned [1.0, 2.0, 3.0]" or "raised ValueError: ...".
std::string OutcomeText(const py::dict& outcome);

// The exception's own text ("TYPE: MESSAGE"), without the traceback pybind11 adds to what().
std::string ErrorText(const py::error_already_set& error);

}  // namespace KeloViewScript
