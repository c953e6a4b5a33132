// viewscript: binding a call's arguments to argument indices.
#include "viewscript/calls/ArgumentBinding.h"

#include <string>

#include "viewscript/calls/CallErrors.h"

namespace KeloViewScript {

// Places a call's Python arguments in an array indexed like the command's argument records, where
// null means not given. BindArguments copies the positional ones first, then KeywordIndex finds
// the place of each keyword; a place already filled is how a doubled argument shows. The arity
// check has to pass beforehand, because the positional copy has no bound of its own. Each refusal
// goes through Refuse, with a message that starts with the command's name.
bool RefuseExtraArguments(const PreparedCommand& command, std::size_t given) {
  const std::size_t count = command.arguments.size();
  const std::string takes = count == 0
                                ? "takes no arguments"
                                : "takes " + std::to_string(count) + " argument" +
                                      (count == 1 ? "" : "s") + " (" + ArgumentList(command) + ")";
  return Refuse(PyExc_TypeError, Prefix(command) + takes + " but " + std::to_string(given) +
                                     (given == 1 ? " was" : " were") + " given");
}

namespace {

// The argument index of a keyword: by identity first (the interpreter interns the names a call
// spells out), then by value; `count` when the command has no such argument.
std::size_t KeywordIndex(PyObject* names, std::size_t count, PyObject* keyword) {
  const auto name = [&](std::size_t i) {
    return PyTuple_GET_ITEM(names, static_cast<Py_ssize_t>(i));
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (name(i) == keyword) return i;
  }
  // Needed for names built at run time, as in f(**{...}), which may equal an argument's name
  // without being the same object.
  for (std::size_t i = 0; i < count; ++i) {
    if (PyUnicode_Compare(name(i), keyword) == 0) return i;
  }
  return count;
}

}  // namespace

bool BindArguments(const PreparedCommand& command, PyObject* names, PyObject* const* args,
                   std::size_t given, PyObject* kwnames, ArgumentArray<PyObject*>& bound) {
  const std::size_t count = command.arguments.size();
  for (std::size_t i = 0; i < given; ++i) bound[i] = args[i];
  const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    const std::size_t index = KeywordIndex(names, count, keyword);
    // The index test comes first: for an unknown keyword the index equals `count`, which has no
    // entry in `bound`.
    if (index < count && bound[index] == nullptr) {
      // Keyword values follow the positional ones in `args`: with two positional arguments, the
      // second keyword's value is args[3].
      bound[index] = args[given + static_cast<std::size_t>(k)];
      continue;
    }
    const char* spelled = PyUnicode_AsUTF8(keyword);
    const std::string name = spelled != nullptr ? spelled : "?";
    // A name with a lone surrogate has no UTF-8 form; that error is dropped so that the TypeError
    // below is the one raised.
    PyErr_Clear();
    if (index == count) {
      return Refuse(PyExc_TypeError,
                    Prefix(command) + "unknown argument " + Quoted(name) +
                        (count == 0 ? " (it takes no arguments)"
                                    : " (arguments: " + ArgumentList(command) + ")"));
    }
    return Refuse(PyExc_TypeError, Prefix(command) + "argument " + Quoted(name) +
                                       " is given twice (by position and by keyword)");
  }
  return true;
}

}  // namespace KeloViewScript
