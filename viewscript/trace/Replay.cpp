// viewscript: --replay, a trace's calls and viewer changes made again and their outcomes compared.
#include "viewscript/trace/Replay.h"

#include <string>

#include "viewscript/run/StandardStreams.h"
#include "viewscript/trace/TraceEncoding.h"
#include "viewscript/trace/TraceReader.h"

namespace KeloViewScript {
namespace {

// Outcomes compare by this form, which ignores key order (a hand-written error may list
// "message" first) but not type (True and 1.0 differ).
py::object Canonical(const py::handle& value) {
  return py::module_::import("json").attr("dumps")(value, py::arg("sort_keys") = true);
}

// "SetCameraTarget(0.5, 0.25, 0)", with the decoded values' reprs.
std::string CallText(const TraceRecord& record) {
  std::string text = record.name + "(";
  bool first = true;
  for (const py::handle value : record.args) {
    text += (first ? "" : ", ") + py::repr(value).cast<std::string>();
    first = false;
  }
  for (const auto& item : record.kwargs) {
    text += (first ? "" : ", ") + py::str(item.first).cast<std::string>() + "=" +
            py::repr(item.second).cast<std::string>();
    first = false;
  }
  return text + ")";
}

// Makes the recorded viewer change. Throws py::error_already_set when it fails.
void MakeChange(const TraceRecord& record, const py::module_& viewer) {
  viewer.attr(record.name.c_str())(*py::tuple(record.args), **record.kwargs);
}

// Makes the recorded call and returns its outcome's text as a trace writes it. The command must
// exist.
std::string MakeCall(const TraceRecord& record, const py::module_& commands) {
  const py::tuple args(record.args);
  PyObject* result =
      PyObject_Call(commands.attr(record.name.c_str()).ptr(), args.ptr(), record.kwargs.ptr());
  std::string outcome;
  AppendOutcome(outcome, result);
  if (result == nullptr) PyErr_Clear();
  Py_XDECREF(result);
  return outcome;
}

// Whether `now` (an outcome's text) is what `line` recorded. A line the encoder wrote ends with
// the same text when the outcome is the same; any other (a hand-written error may list "message"
// first) compares by canonical JSON, which ignores key order but not type (True and 1.0 differ).
bool SameOutcome(const std::string& line, const TraceRecord& record, const std::string& now) {
  if (line.size() >= now.size() + 3 && line.back() == '}' &&
      line.compare(line.size() - now.size() - 3, 2, ", ") == 0 &&
      line.compare(line.size() - now.size() - 1, now.size(), now) == 0) {
    return true;
  }
  const py::object parsed = py::module_::import("json").attr("loads")("{" + now + "}");
  return Canonical(record.outcome).equal(Canonical(parsed));
}

}  // namespace

int Replay(const std::string& path, const py::module_& commands, const py::module_& viewer) {
  long calls = 0;
  long changes = 0;
  try {
    TraceReader reader(path, commands);
    // Every line is checked before anything runs, when the file can be read twice; a pipe is
    // run as it is read.
    reader.CheckAllAndRewind();
    TraceRecord record;
    while (reader.Next(record)) {
      // Ctrl-C, SIGTERM and SIGHUP end a replay as they end a script.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (record.isViewerChange) {
        try {
          MakeChange(record, viewer);
        } catch (py::error_already_set& error) {
          PrintError("viewscript: replay " + record.where + ": viewer." + record.name +
                     " failed: " + ErrorText(error) + '\n');
          return 1;
        }
        ++changes;
        continue;
      }
      ++calls;
      if (!py::hasattr(commands, record.name.c_str())) {
        PrintError("viewscript: replay " + record.where + ": call " + std::to_string(calls) + " " +
                   CallText(record) + ": the module has no command " + record.name + '\n');
        return 1;
      }
      const std::string now = MakeCall(record, commands);
      if (!SameOutcome(reader.Line(), record, now)) {
        const py::dict outcome = py::module_::import("json").attr("loads")("{" + now + "}");
        PrintError("viewscript: replay " + record.where + ": call " + std::to_string(calls) + " " +
                   CallText(record) + " differs: recorded " + OutcomeText(record.outcome) +
                   ", now " + OutcomeText(outcome) + '\n');
        return 1;
      }
    }
    reader.RequireRecords();
  } catch (const TraceError& error) {
    PrintError(std::string("viewscript: ") + error.what() + '\n');
    return 2;
  }
  PrintOut("viewscript: replayed " + std::to_string(calls) + " calls and " +
           std::to_string(changes) + " viewer changes from " + path +
           ": every outcome reproduced\n");
  return 0;
}

}  // namespace KeloViewScript
