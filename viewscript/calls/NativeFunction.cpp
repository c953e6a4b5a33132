// viewscript: the native function type.
#include "viewscript/calls/NativeFunction.h"

#include <structmember.h>

#include <cstddef>
#include <utility>

namespace KeloViewScript {
namespace {

// Defines a Python type whose instances each carry their own C call, signature maker and repr, so
// that one type serves several kinds of function. MakeNativeFunction fills an instance and hands
// it references to its Python objects, which deallocation gives back. Calls reach the instance's
// vectorcall pointer, either directly or through PyVectorcall_Call, while repr and __signature__
// go through the other two pointers. The signature is made on first read and kept.
void Dealloc(PyObject* object) {
  NativeFunction& self = AsNativeFunction(object);
  PyTypeObject* type = Py_TYPE(object);
  Py_XDECREF(self.name);
  Py_XDECREF(self.moduleName);
  Py_XDECREF(self.doc);
  Py_XDECREF(self.signature);
  Py_XDECREF(self.target);
  Py_XDECREF(self.signatureSource);
  type->tp_free(object);
  // An instance of a heap type holds a reference to its type. It is dropped last, since tp_free is
  // read from the type and dropping it may free the type.
  Py_DECREF(type);
}

PyObject* Repr(PyObject* object) { return AsNativeFunction(object).repr(AsNativeFunction(object)); }

// Not bound to an instance when stored in a class: the function takes no self.
PyObject* DescriptorGet(PyObject* self, PyObject*, PyObject*) {
  Py_INCREF(self);
  return self;
}

PyObject* GetSignature(PyObject* object, void*) {
  NativeFunction& self = AsNativeFunction(object);
  // On failure both fields stay as they were, so the next read tries again. On success the source
  // is let go, so makeSignature is not called a second time and nothing else may count on
  // signatureSource.
  if (self.signature == nullptr) {
    self.signature = self.makeSignature(self);
    if (self.signature == nullptr) return nullptr;
    Py_CLEAR(self.signatureSource);
  }
  Py_INCREF(self.signature);
  return self.signature;
}

// Pickled by reference, as MODULE.NAME (a multiprocessing pool can be given one).
PyObject* Reduce(PyObject* object, PyObject*) {
  // A string returned from __reduce__ makes pickle store a global name, which is looked up again
  // in the module on loading.
  Py_INCREF(AsNativeFunction(object).name);
  return AsNativeFunction(object).name;
}

PyMethodDef kMethods[] = {
    {"__reduce__", Reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// PyType_FromSpec takes the place of the call pointer from __vectorcalloffset__, which the
// vectorcall flag below depends on.
PyMemberDef kMembers[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(NativeFunction, vectorcall), READONLY, nullptr},
    {"__name__", T_OBJECT, offsetof(NativeFunction, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(NativeFunction, name), READONLY, nullptr},
    {"__module__", T_OBJECT, offsetof(NativeFunction, moduleName), READONLY, nullptr},
    {"__doc__", T_OBJECT, offsetof(NativeFunction, doc), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef kGetSet[] = {
    {"__signature__", GetSignature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <typename Function>
void* Slot(Function function) {
  return reinterpret_cast<void*>(function);
}

}  // namespace

py::object NewNativeFunctionType() {
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, Slot(&Dealloc)}, {Py_tp_call, Slot(&PyVectorcall_Call)},
      {Py_tp_repr, Slot(&Repr)},       {Py_tp_descr_get, Slot(&DescriptorGet)},
      {Py_tp_members, kMembers},       {Py_tp_methods, kMethods},
      {Py_tp_getset, kGetSet},         {0, nullptr},
  };
  static PyType_Spec typeDescription = {"viewscript.function", sizeof(NativeFunction), 0,
                                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL |
                                            Py_TPFLAGS_IMMUTABLETYPE |
                                            Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                        slots};
  PyObject* type = PyType_FromSpec(&typeDescription);
  if (type == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(type);
}

py::object MakeNativeFunction(const py::object& type, NativeFunctionParts parts) {
  auto* functionType = reinterpret_cast<PyTypeObject*>(type.ptr());
  // Every field is made before the object, so that a failure leaves nothing half made.
  py::str name(parts.name);
  py::str doc(parts.doc);
  // Checked before tp_alloc, as Repr functions and calls may use these two without a test;
  // signatureSource and native may be null.
  if (!parts.moduleName || !parts.target) throw py::value_error("a native function needs a target");
  PyObject* object = functionType->tp_alloc(functionType, 0);
  if (object == nullptr) throw py::error_already_set();
  NativeFunction& self = AsNativeFunction(object);
  // Nothing from here on can throw. Each release() passes one reference to the object, matched by
  // one Py_XDECREF in Dealloc; native is a plain pointer and is not released.
  self.vectorcall = parts.call;
  self.name = name.release().ptr();
  self.moduleName = parts.moduleName.release().ptr();
  self.doc = doc.release().ptr();
  self.signature = nullptr;
  self.makeSignature = parts.makeSignature;
  self.repr = parts.repr;
  self.target = parts.target.release().ptr();
  self.signatureSource = parts.signatureSource.release().ptr();
  self.native = parts.native;
  return py::reinterpret_steal<py::object>(object);
}

}  // namespace KeloViewScript
