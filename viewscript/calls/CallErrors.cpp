// viewscript: the texts of a command call's refusals and failures.
#include "viewscript/calls/CallErrors.h"

namespace KeloViewScript {

// Makes the pieces of text that error messages are put together from, and attaches the failed call
// to an exception already raised. ShortRepr underlies both: it falls back to a fixed word when a
// repr fails, so describing a value leaves no new error behind. NoteTheCall differs from the rest
// in needing an exception to be set when it is called.
std::string ShortRepr(PyObject* value) {
  PyObject* repr = PyObject_Repr(value);
  if (repr == nullptr) {
    PyErr_Clear();
    return "<unprintable>";
  }
  const char* utf8 = PyUnicode_AsUTF8(repr);
  std::string text = utf8 != nullptr ? utf8 : "<unprintable>";
  if (utf8 == nullptr) PyErr_Clear();
  Py_DECREF(repr);
  constexpr std::size_t kLimit = 80;
  if (text.size() > kLimit) {
    // Steps back over UTF-8 continuation bytes so that no character is split: if a three-byte one
    // starts at byte 79, the cut moves from 80 to 79.
    std::size_t cut = kLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return text;
}

std::string TypeAndShortRepr(PyObject* value) {
  return std::string(Py_TYPE(value)->tp_name) + " " + ShortRepr(value);
}

void SetError(PyObject* type, const std::string& text) { PyErr_SetString(type, text.c_str()); }

std::string Prefix(const PreparedCommand& command) { return command.record->name + "(): "; }

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::string ArgumentList(const PreparedCommand& command) {
  std::string names;
  for (const Vek::PropertyRecord* argument : command.arguments) {
    names += (names.empty() ? "" : ", ") + argument->name;
  }
  return names;
}

void NoteTheCall(const PreparedCommand& command, ArgumentArray<PyObject*>& bound) {
  // Building the note allocates, which is best not tried when memory has run out.
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) return;
  std::string call = command.record->name + "(";
  bool first = true;
  for (std::size_t i = 0; i < command.arguments.size(); ++i) {
    if (bound[i] == nullptr) continue;
    call += (first ? "" : ", ") + command.arguments[i]->name + "=" + ShortRepr(bound[i]);
    first = false;
  }
  call += ")";
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // The fetched value may not be an instance yet, and add_note needs one.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    PyObject* added = PyObject_CallMethod(value, "add_note", "s", call.c_str());
    // Exceptions have add_note from Python 3.11 on; if the call fails, the original exception goes
    // on without the note.
    if (added == nullptr) PyErr_Clear();
    Py_XDECREF(added);
  }
  // Takes over the three references, so none is released here.
  PyErr_Restore(type, value, traceback);
}

}  // namespace KeloViewScript
