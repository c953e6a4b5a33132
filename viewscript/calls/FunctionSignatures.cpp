// viewscript: pybind11 functions given signatures.
#include "viewscript/calls/FunctionSignatures.h"

#include <cstddef>
#include <string>

#include "viewscript/calls/NativeFunction.h"

namespace KeloViewScript {
namespace {

// Walks a module's dict and puts a NativeFunction in front of each builtin whose name has no
// leading underscore. A call goes through Forward to the builtin, kept as target. The docstring is
// trimmed when the wrapper is made, while the signature waits until it is first read and then
// comes from signatureOf, called with the name.
PyObject* Forward(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                  PyObject* kwnames) {
  return PyObject_Vectorcall(AsNativeFunction(callable).target, args, nargsf, kwnames);
}

PyObject* AskSignature(NativeFunction& self) {
  return PyObject_CallOneArg(self.signatureSource, self.name);
}

PyObject* FunctionRepr(const NativeFunction& self) {
  return PyUnicode_FromFormat("<function %U.%U>", self.moduleName, self.name);
}

// The docstring without the signature line pybind11 puts first ("name(...) -> T\n\n").
std::string OwnDoc(const py::handle& function, const std::string& name) {
  std::string doc = py::hasattr(function, "__doc__") && !function.attr("__doc__").is_none()
                        ? function.attr("__doc__").cast<std::string>()
                        : std::string();
  // The match must be at position 0, so other text stays whole. "reset() -> None\n" has no blank
  // line and leaves an empty docstring.
  if (doc.rfind(name + "(", 0) == 0) {
    const std::size_t end = doc.find("\n\n");
    doc = end == std::string::npos ? std::string() : doc.substr(end + 2);
  }
  return doc;
}

}  // namespace

void AttachSignatures(py::module_& module, const py::object& signatureOf) {
  const py::object type = NewNativeFunctionType();
  const py::str moduleName = module.attr("__name__");
  const py::dict names = module.attr("__dict__");
  // py::dict(names) shares the module's dict and does not copy it. The assignment below is allowed
  // during the walk because it replaces values of existing keys and adds none.
  for (const auto& item : py::dict(names)) {
    const std::string name = py::str(item.first);
    // The module's own hooks (__getattr__, __dir__) stay as they are.
    if (!PyCFunction_Check(item.second.ptr()) || name.rfind('_', 0) == 0) continue;
    module.attr(name.c_str()) = MakeNativeFunction(
        type, {&Forward, name, moduleName, OwnDoc(item.second, name), &AskSignature, &FunctionRepr,
               py::reinterpret_borrow<py::object>(item.second), signatureOf});
  }
}

}  // namespace KeloViewScript
