// viewscript: the one native callable type behind the commands and the viewer functions.
//
// pybind11's functions are builtins without a signature inspect can read, and a command needs a
// call path with nothing between the interpreter and its argument table. Both are a
// NativeFunction: a small object with the vectorcall protocol (no tuple or dict built per call,
// no extra frame in tracebacks) that carries __name__, __qualname__, __module__ and __doc__, an
// inspect.Signature made on first use, a repr, and is pickled by reference as MODULE.NAME. Like a
// builtin it is a non-data descriptor, so that pydoc documents it as a routine and a class that
// keeps one does not bind it to its instances. Only viewscript makes them: the type refuses
// instantiation from Python and is no base class.
//
// What differs from one kind of function to another is its call, its signature source and its
// repr; that is what MakeNativeFunction is given.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace KeloViewScript {

namespace py = pybind11;

struct NativeFunction {
  PyObject_HEAD vectorcallfunc vectorcall;
  PyObject* name;
  PyObject* moduleName;
  PyObject* doc;
  PyObject* signature;  // null until first asked for
  // Makes the inspect.Signature: a new reference, or null with an error set.
  PyObject* (*makeSignature)(NativeFunction& self);
  // The repr: a new reference, or null with an error set.
  PyObject* (*repr)(const NativeFunction& self);
  PyObject* target;           // what the call uses (held): a function, a tuple of names, ...
  PyObject* signatureSource;  // what makeSignature reads (held, may be null)
  void* native;               // what the call uses of C++ (not owned)
};

// What one function is made of; the objects are held by the function from then on.
struct NativeFunctionParts {
  vectorcallfunc call;
  std::string name;
  py::str moduleName;
  std::string doc;
  PyObject* (*makeSignature)(NativeFunction& self);
  PyObject* (*repr)(const NativeFunction& self);
  py::object target;
  py::object signatureSource;
  void* native = nullptr;
};

// A new type object for native functions, named viewscript.function. Every function holds a
// reference to its type, so it lives as long as the functions made of it do. Throws
// py::error_already_set.
py::object NewNativeFunctionType();

// A new function of `type` (made by NewNativeFunctionType). Throws py::error_already_set.
py::object MakeNativeFunction(const py::object& type, NativeFunctionParts parts);

inline NativeFunction& AsNativeFunction(PyObject* self) {
  return *reinterpret_cast<NativeFunction*>(self);
}

}  // namespace KeloViewScript
