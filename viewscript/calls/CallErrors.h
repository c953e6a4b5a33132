// viewscript: how a command call reports what went wrong.
//
// Every step of a call (binding, conversion, the host's run) reports a refusal as a set Python
// exception and its failure value; the texts name the command and the argument, and a failed
// call gets a note naming the call with its arguments.
#pragma once

#include <Python.h>

#include <string>

#include "viewscript/calls/ArgumentBinding.h"
#include "viewscript/calls/CommandTable.h"

namespace KeloViewScript {

// repr(value), cut to 80 bytes (at a character's start) with "..."; "<unprintable>" when repr
// fails. Leaves no error set.
std::string ShortRepr(PyObject* value);
// "TYPE REPR", as ShortRepr.
std::string TypeAndShortRepr(PyObject* value);

// Sets the Python error `type` with `text`.
void SetError(PyObject* type, const std::string& text);

// Sets the error and answers false: a step of the call refused its arguments.
inline bool Refuse(PyObject* type, const std::string& text) {
  SetError(type, text);
  return false;
}

// "NAME(): ", the start of every refusal of the command's arguments.
std::string Prefix(const PreparedCommand& command);
// "\"NAME\"".
std::string Quoted(const std::string& name);
// The command's argument names, "x, y, z".
std::string ArgumentList(const PreparedCommand& command);

// Adds the call as a note to the exception set (PEP 678), e.g. "SetPickAperture(aperture=2)":
// the command's text stays the exception's str() and the traceback names the call too. A note
// that cannot be added (a MemoryError among others) leaves the exception as it was.
void NoteTheCall(const PreparedCommand& command, ArgumentArray<PyObject*>& bound);

// Passes `result` through, noting the call (NoteTheCall) when it is null: a call failed.
inline PyObject* NameTheCall(const PreparedCommand& command, ArgumentArray<PyObject*>& bound,
                             PyObject* result) {
  if (result == nullptr) NoteTheCall(command, bound);
  return result;
}

}  // namespace KeloViewScript
