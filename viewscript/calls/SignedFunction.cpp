// viewscript: the signed function type.
#include "viewscript/calls/SignedFunction.h"

#include <structmember.h>

#include <cstddef>
#include <string>

namespace KeloViewScript {
namespace {

// Wraps the pybind11 functions of a module in objects that inspect can read a signature from.
// SignFunctions replaces each public builtin in the module's dict with a Signed that holds the
// builtin, its names, its trimmed docstring and the shared signatureOf callable. Calls go through
// the vectorcall field to Forward and on to the builtin. Reading __signature__ calls signatureOf
// with the name, keeps the result and then drops signatureOf, so of those two fields one is set
// and the other null once SignFunctions has filled the object.
struct Signed {
  PyObject_HEAD vectorcallfunc vectorcall;
  PyObject* function;
  PyObject* name;
  PyObject* moduleName;
  PyObject* doc;
  PyObject* signatureOf;  // called once with the name; cleared when the signature is made
  PyObject* signature;
};

Signed* AsSigned(PyObject* self) { return reinterpret_cast<Signed*>(self); }

// Passes the argument array on as it came, without building a tuple or dict. Keyword values follow
// the positional ones in args, with their names in kwnames, and nargsf keeps its flag bit, so the
// count must not be read from it directly.
PyObject* Forward(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                  PyObject* kwnames) {
  return PyObject_Vectorcall(AsSigned(callable)->function, args, nargsf, kwnames);
}

void Dealloc(PyObject* object) {
  Signed* self = AsSigned(object);
  // The type is fetched before the object is freed, because its own reference has to be dropped
  // afterwards and the object's header is gone by then.
  PyTypeObject* type = Py_TYPE(object);
  Py_XDECREF(self->function);
  Py_XDECREF(self->name);
  Py_XDECREF(self->moduleName);
  Py_XDECREF(self->doc);
  Py_XDECREF(self->signatureOf);
  Py_XDECREF(self->signature);
  type->tp_free(object);
  Py_DECREF(type);
}

PyObject* Repr(PyObject* object) {
  const Signed* self = AsSigned(object);
  return PyUnicode_FromFormat("<function %U.%U>", self->moduleName, self->name);
}

// Returns the function itself and not a bound method, so one stored in a class gets no instance as
// its first argument.
PyObject* DescriptorGet(PyObject* self, PyObject*, PyObject*) {
  Py_INCREF(self);
  return self;
}

PyObject* GetSignature(PyObject* object, void*) {
  Signed* self = AsSigned(object);
  if (self->signature == nullptr) {
    self->signature = PyObject_CallOneArg(self->signatureOf, self->name);
    // The error set by signatureOf passes to the reader, and signatureOf is kept, so a later read
    // asks again.
    if (self->signature == nullptr) return nullptr;
    Py_CLEAR(self->signatureOf);
  }
  Py_INCREF(self->signature);
  return self->signature;
}

// Pickled by reference, as viewer.NAME (a multiprocessing pool can be given one).
PyObject* Reduce(PyObject* object, PyObject*) {
  Py_INCREF(AsSigned(object)->name);
  return AsSigned(object)->name;
}

PyMethodDef kMethods[] = {
    {"__reduce__", Reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef kMembers[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(Signed, vectorcall), READONLY, nullptr},
    {"__name__", T_OBJECT, offsetof(Signed, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(Signed, name), READONLY, nullptr},
    {"__module__", T_OBJECT, offsetof(Signed, moduleName), READONLY, nullptr},
    {"__doc__", T_OBJECT, offsetof(Signed, doc), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The null setter makes __signature__ read-only from Python.
PyGetSetDef kGetSet[] = {
    {"__signature__", GetSignature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <typename Function>
void* Slot(Function function) {
  return reinterpret_cast<void*>(function);
}

PyTypeObject* MakeSignedType() {
  // The slots point to the static member, method and getset tables, which the finished type goes
  // on using, so those tables must not become locals.
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, Slot(&Dealloc)}, {Py_tp_call, Slot(&PyVectorcall_Call)},
      {Py_tp_repr, Slot(&Repr)},       {Py_tp_descr_get, Slot(&DescriptorGet)},
      {Py_tp_members, kMembers},       {Py_tp_methods, kMethods},
      {Py_tp_getset, kGetSet},         {0, nullptr},
  };
  static PyType_Spec functionType = {
      "viewscript.function", sizeof(Signed), 0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_IMMUTABLETYPE, slots};
  PyObject* type = PyType_FromSpec(&functionType);
  if (type == nullptr) throw py::error_already_set();
  return reinterpret_cast<PyTypeObject*>(type);
}

// The docstring without the signature line pybind11 puts first ("name(...) -> T\n\n").
std::string OwnDoc(const py::handle& function, const std::string& name) {
  std::string doc = py::hasattr(function, "__doc__") && !function.attr("__doc__").is_none()
                        ? function.attr("__doc__").cast<std::string>()
                        : std::string();
  if (doc.rfind(name + "(", 0) == 0) {
    // For "zoom", the docstring "zoom(x: float) -> None\n\nFits." has its blank line at 22, and
    // the text from 24, "Fits.", is kept. Without a blank line there is only the signature, and
    // the result is empty.
    const std::size_t end = doc.find("\n\n");
    doc = end == std::string::npos ? std::string() : doc.substr(end + 2);
  }
  return doc;
}

}  // namespace

void SignFunctions(py::module_& module, const py::object& signatureOf) {
  // Every instance holds a reference to the type, so it lives as long as the functions do.
  auto type = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(MakeSignedType()));
  auto* signedType = reinterpret_cast<PyTypeObject*>(type.ptr());
  const py::str moduleName = module.attr("__name__");
  const py::dict names = module.attr("__dict__");
  // This walks the module's own dict, not a copy. Assigning to a key already there is fine during
  // the walk, but adding or removing names here would break it.
  for (const auto& item : py::dict(names)) {
    const std::string name = py::str(item.first);
    // The module's own hooks (__getattr__, __dir__) stay as they are.
    if (!PyCFunction_Check(item.second.ptr()) || name.rfind('_', 0) == 0) continue;
    PyObject* object = signedType->tp_alloc(signedType, 0);
    if (object == nullptr) throw py::error_already_set();
    Signed* self = AsSigned(object);
    self->vectorcall = &Forward;
    // item.second is only borrowed from the dict, whose reference goes away when the name is
    // reassigned below, so the wrapper takes its own first.
    self->function = py::reinterpret_borrow<py::object>(item.second).release().ptr();
    self->name = py::str(name).release().ptr();
    self->moduleName = py::object(moduleName).release().ptr();
    self->doc = py::str(OwnDoc(item.second, name)).release().ptr();
    self->signatureOf = py::object(signatureOf).release().ptr();
    self->signature = nullptr;
    module.attr(name.c_str()) = py::reinterpret_steal<py::object>(object);
  }
}

}  // namespace KeloViewScript
