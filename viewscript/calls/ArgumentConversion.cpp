// viewscript: converting a call's arguments by their value kinds.
#include "viewscript/calls/ArgumentConversion.h"

#include <climits>
#include <string>
#include <vector>

#include "viewscript/calls/CallErrors.h"
#include "viewscript/calls/CommandSpelling.h"

namespace KeloViewScript {
namespace {

// `element` is the place of `value` in a vector argument, or -1 for the argument itself.
bool RefuseWrongType(const PreparedCommand& command, const Vek::PropertyRecord& argument,
                     PyObject* value, Py_ssize_t element = -1) {
  // For a vector the message gives both the whole value and the culprit: [1, 'a'] ends with
  // "(element 1 is str 'a')".
  const std::string where =
      element < 0 ? ""
                  : " (element " + std::to_string(element) + " is " + TypeAndShortRepr(value) + ")";
  return Refuse(PyExc_TypeError, Prefix(command) + "argument " + Quoted(argument.name) +
                                     " expects " + ExpectedText(argument.kind) + ", got " +
                                     TypeAndShortRepr(value) + where);
}

// Python's bool is a subclass of int, so without the second test True would pass as 1.
bool IsInt(PyObject* value) { return PyLong_Check(value) && !PyBool_Check(value); }

// A double holding the int exactly; false with a ValueError set when there is none.
bool ExactDouble(const PreparedCommand& command, const Vek::PropertyRecord& argument,
                 PyObject* value, double& out) {
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
  // Up to 2^53 in magnitude each integer has its own double; 2^53 + 1 is the first that has none.
  constexpr long long kExactLimit = 1LL << 53;
  // Overflow is tested first because `small` is then -1, which would pass the range test.
  if (overflow == 0 && small >= -kExactLimit && small <= kExactLimit) {
    out = static_cast<double>(small);
    return true;
  }
  PyErr_Clear();
  const double converted = PyLong_AsDouble(value);
  bool exact = false;
  // -1.0 alone may be a real result, so the error indicator decides; an int beyond the double
  // range, such as 10**400, sets OverflowError here.
  if (!(converted == -1.0 && PyErr_Occurred())) {
    PyObject* back = PyLong_FromDouble(converted);
    // The round trip shows whether anything was lost: 2**60 comes back equal and is accepted,
    // 2**53 + 1 comes back as 2**53 and is refused. A comparison that itself fails gives -1 and
    // counts as not exact.
    exact = back != nullptr && PyObject_RichCompareBool(back, value, Py_EQ) == 1;
    Py_XDECREF(back);
  }
  PyErr_Clear();
  if (!exact) {
    return Refuse(PyExc_ValueError, Prefix(command) + "argument " + Quoted(argument.name) +
                                        " expects a number a double holds exactly, got int " +
                                        ShortRepr(value));
  }
  out = converted;
  return true;
}

// A number for a double (or element `element` of a vector); false with an error set.
bool ToDouble(const PreparedCommand& command, const Vek::PropertyRecord& argument, PyObject* value,
              double& out, Py_ssize_t element = -1) {
  // Floats pass unchanged, infinities and NaN included; only ints need the exactness test.
  if (PyFloat_Check(value)) {
    out = PyFloat_AS_DOUBLE(value);
    return true;
  }
  if (IsInt(value)) return ExactDouble(command, argument, value, out);
  return RefuseWrongType(command, argument, value, element);
}

// Makes the value of argument `index` in `out`; false with an error set when it is refused.
bool ToWeakValue(const PreparedCommand& command, std::size_t index, PyObject* value,
                 ArgumentValues& out) {
  const Vek::PropertyRecord& argument = *command.arguments[index];
  switch (argument.kind) {
    case Vek::ValueKind::Int: {
      // Nothing is rounded or coerced: 3.0 and True are both refused for an int argument.
      if (!IsInt(value)) return RefuseWrongType(command, argument, value);
      int overflow = 0;
      const long number = PyLong_AsLongAndOverflow(value, &overflow);
      // A long can be wider than an int, so both tests are needed: 2147483648 fits a 64-bit long
      // without overflow but exceeds INT_MAX.
      if (overflow != 0 || number < INT_MIN || number > INT_MAX) {
        return Refuse(PyExc_ValueError, Prefix(command) + "argument " + Quoted(argument.name) +
                                            " expects an int from " + std::to_string(INT_MIN) +
                                            " to " + std::to_string(INT_MAX) + ", got " +
                                            ShortRepr(value));
      }
      // The cast hands over an int rather than a long, in keeping with the argument's kind.
      out.Emplace(index, static_cast<int>(number));
      return true;
    }
    case Vek::ValueKind::Double: {
      double number = 0.0;
      if (!ToDouble(command, argument, value, number)) return false;
      out.Emplace(index, number);
      return true;
    }
    case Vek::ValueKind::Bool:
      if (!PyBool_Check(value)) return RefuseWrongType(command, argument, value);
      // Python has just one True object, so comparing pointers is enough.
      out.Emplace(index, value == Py_True);
      return true;
    case Vek::ValueKind::VectorOfDouble: {
      // Text and bytes are sequences too; unless refused here, b"ab" would be read as 97.0 and
      // 98.0.
      if (PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value) ||
          !PySequence_Check(value)) {
        return RefuseWrongType(command, argument, value);
      }
      // Gives a new reference, to the list or tuple itself or to a list made from another
      // sequence, so both ways out of the loop release it.
      PyObject* items = PySequence_Fast(value, "");
      if (items == nullptr) {
        // Whatever the sequence raised while being read is replaced by the usual TypeError.
        PyErr_Clear();
        return RefuseWrongType(command, argument, value);
      }
      // An empty sequence is accepted and gives an empty vector.
      std::vector<double> numbers(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items)));
      PyObject** elements = PySequence_Fast_ITEMS(items);
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (!ToDouble(command, argument, elements[i], numbers[i], static_cast<Py_ssize_t>(i))) {
          Py_DECREF(items);
          return false;
        }
      }
      Py_DECREF(items);
      out.Emplace(index, std::move(numbers));
      return true;
    }
  }
  // Reached only for a kind without a case above, since each case returns.
  return Refuse(PyExc_TypeError, Prefix(command) + "argument " + Quoted(argument.name) +
                                     " has a type viewscript does not know");
}

}  // namespace

// Goes in the command's argument order, so the first fault in that order is the one reported,
// however the caller ordered the keywords. Values made before a refusal stay in `values`, whose
// destructor destroys them.
bool ConvertArguments(const PreparedCommand& command, ArgumentArray<PyObject*>& bound,
                      ArgumentValues& values) {
  for (std::size_t i = 0; i < command.arguments.size(); ++i) {
    const Vek::PropertyRecord& argument = *command.arguments[i];
    if (bound[i] == nullptr) {
      // An optional argument left out makes no value, so its pointer stays null for the host.
      if (argument.requirement != PropertyBase::kRequired) continue;
      return Refuse(PyExc_TypeError, Prefix(command) + "missing required argument " +
                                         Quoted(argument.name) + " (" +
                                         PythonArgumentType(argument.kind) + ")");
    }
    if (!ToWeakValue(command, i, bound[i], values)) return false;
  }
  return true;
}

}  // namespace KeloViewScript
