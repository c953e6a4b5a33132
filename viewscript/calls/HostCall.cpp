// viewscript: running a command on the host.
#include "viewscript/calls/HostCall.h"

#include <new>
#include <optional>
#include <stdexcept>

#include "host/commands/MoxError.h"
#include "viewscript/calls/CallErrors.h"
#include "viewscript/trace/Trace.h"
#include "viewscript/viewer/ViewerHold.h"

namespace KeloViewScript {
namespace {

// Sets the error and answers null: the command ran and failed, or could not run.
PyObject* Fail(PyObject* type, const std::string& text) {
  SetError(type, text);
  return nullptr;
}

struct ToPython {
  PyObject* operator()(int value) const { return PyLong_FromLong(value); }
  PyObject* operator()(double value) const { return PyFloat_FromDouble(value); }
  PyObject* operator()(bool value) const { return PyBool_FromLong(value ? 1 : 0); }
  PyObject* operator()(const std::vector<double>& values) const {
    const auto size = static_cast<Py_ssize_t>(values.size());
    PyObject* list = PyList_New(size);
    if (list == nullptr) return nullptr;
    const double* const numbers = values.data();
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = PyFloat_FromDouble(numbers[i]);
      if (item == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, i, item);
    }
    return list;
  }
};

// The command's outcome as a Python result, or null with the error its exception stands for.
PyObject* RunTranslated(const PreparedCommand& command, const WeakValue* const* values) {
  try {
    const std::optional<WeakValue> result = command.call.Run(values, command.arguments.size());
    if (!result) Py_RETURN_NONE;
    return std::visit(ToPython{}, result->GetStorage());
  } catch (MoxError* error) {
    const std::string text =
        error != nullptr ? error->GetMessage() : command.record->name + ": MoxError";
    if (error != nullptr) error->Release();
    return Fail(PyExc_RuntimeError, text);
  } catch (const Vek::CommandCallError& error) {
    return Fail(PyExc_TypeError, error.what());
  } catch (const std::invalid_argument& error) {
    return Fail(PyExc_ValueError, error.what());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& error) {
    return Fail(PyExc_RuntimeError, error.what());
  } catch (...) {
    return Fail(PyExc_RuntimeError,
                command.record->name + ": the command failed with an unknown exception");
  }
}

// Writes the call's record when `traced` holds it and the trace is still
// written (it may have been closed while the call waited for the viewer lock).
void Record(CallRecord* traced, PyObject* result) {
  if (traced == nullptr) return;
  if (Trace* trace = Trace::Active()) trace->RecordCall(*traced, result);
}

}  // namespace

// The command runs under the viewer lock, taken once its arguments are made (converting them may
// run Python code, which holds on to nothing of the viewer); its record is written in the same
// hold, so that a trace has the calls of several threads in the order they ran.
// The lock is made in place (no move into a holder), and only a failure to take it is answered
// here: whatever the run or its record throws once the lock is held passes on as before.
PyObject* RunOnHost(const PreparedCommand& command, const WeakValue* const* values,
                    CallRecord* traced) {
  bool held = false;
  try {
    const KeloCore::ViewerLock lock = HoldViewer();
    held = true;
    PyObject* result = RunTranslated(command, values);
    Record(traced, result);
    return result;
  } catch (const std::exception& error) {
    if (held) throw;
    PyObject* refused = Fail(PyExc_RuntimeError, command.record->name + ": " + error.what());
    Record(traced, refused);
    return refused;
  }
}

// A call refused before it ran: recorded too, under the viewer lock like every record.
PyObject* Refused(CallRecord* traced) {
  if (traced == nullptr) return nullptr;
  try {
    const KeloCore::ViewerLock lock = HoldViewer();
    Record(traced, nullptr);
  } catch (const std::exception&) {
    Record(traced, nullptr);
  }
  return nullptr;
}

}  // namespace KeloViewScript
