// viewscript: a command's converted arguments run on the host, under the viewer lock.
//
// The last step of a command call: the host's prepared call runs with the argument values while
// the viewer lock is held, the result becomes a Python value, and an exception of the command
// the Python exception that stands for it (wrap_commands.h). When a trace is written, the call's
// record goes in the same hold, refused calls' too.
#pragma once

#include <Python.h>

#include <string>

#include "host/commands/VekStrongModule.h"
#include "viewscript/calls/CommandTable.h"

namespace KeloViewScript {

class CallRecord;

// Runs the command with `values` (one per argument, null when not given) under the viewer lock
// and records it when `traced` (the call's record, TraceEncoding.h) is given. The
// result, or null with the error set.
PyObject* RunOnHost(const PreparedCommand& command, const WeakValue* const* values,
                    CallRecord* traced);

// Records a call refused before it ran, when `traced` is given. Returns null, the failure of
// the call.
PyObject* Refused(CallRecord* traced);

}  // namespace KeloViewScript
