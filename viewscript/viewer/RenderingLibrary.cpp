// viewscript: loading the rendering library on first use.
#include "viewscript/viewer/RenderingLibrary.h"

#include <dlfcn.h>

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "viewscript/calls/FunctionSignatures.h"
#include "viewscript/files/SafeFile.h"
#include "viewscript/run/ModuleLocation.h"
#include "viewscript/run/StandardStreams.h"
#include "viewscript/trace/Trace.h"
#include "viewscript/viewer/wrap_viewer.h"

namespace KeloViewScript {
namespace {

const RenderingLibrary* loaded = nullptr;
// The viewer module the library was bound into. Its __getattr__ keeps it alive, so no other module
// can take its address.
PyObject* boundInto = nullptr;
bool closingSnapshotFailed = false;

// Binds the library's functions into `viewer` once; a second call changes nothing. Marked bound
// first: the definitions look their names up in the module, which comes back to __getattr__.
void BindInto(const py::module_& viewer) {
  if (boundInto == viewer.ptr()) return;
  const RenderingLibrary& library = LoadRenderingLibrary();
  boundInto = viewer.ptr();
  try {
    py::module_ target = viewer;
    library.bind(target);
    AttachSignatures(target, StubSignatures());
  } catch (...) {
    boundInto = nullptr;
    throw;
  }
}

// Binds the library's functions if it can be loaded; without it, the module stays as it is and
// using one of the library's names says why it is missing.
void BindIfLoadable(const py::module_& viewer) {
  try {
    BindInto(viewer);
  } catch (const std::runtime_error&) {
  }
}

// The module's public names, those of the library included when it can be bound.
py::list PublicNames(const py::module_& viewer) {
  BindIfLoadable(viewer);
  py::list names;
  for (const py::handle name :
       py::module_::import("builtins").attr("sorted")(viewer.attr("__dict__"))) {
    const std::string spelled = py::str(name);
    if (!spelled.empty() && spelled[0] != '_') names.append(name);
  }
  return names;
}

std::runtime_error LoadError(const std::string& path, const std::string& reason) {
  return std::runtime_error("cannot load the rendering library '" + path + "': " + reason);
}

// The services keep C++ exceptions on this side: a failure becomes the Python exception the
// interface names, its text decoded as os.fsdecode does (it may hold a path that is not UTF-8).
void SetPythonError(PyObject* type, const char* text) {
  PyObject* decoded = PyUnicode_DecodeFSDefault(text);
  if (decoded == nullptr) return;
  PyErr_SetObject(type, decoded);
  Py_DECREF(decoded);
}

template <typename Work>
int CallingBack(Work&& work) noexcept {
  try {
    work();
    return 0;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::invalid_argument& error) {
    SetPythonError(PyExc_ValueError, error.what());
  } catch (const std::exception& error) {
    SetPythonError(PyExc_RuntimeError, error.what());
  }
  return -1;
}

void RecordViewerChangeService(const char* name, PyObject* args, PyObject* kwargs) {
  RecordViewerChangeIfTracing(name, args, kwargs);
}

int RegisterReplayableChangeService(const char* name) {
  return CallingBack([name] { RegisterReplayableChange(name); });
}

int WritePictureService(const char* path, const char* bytes, std::size_t size) {
  return CallingBack(
      [&] { WriteFileSafely(path, OutputKind::Picture, std::string_view(bytes, size)); });
}

// Why the library at `path` cannot be used, or empty when it can.
std::string Mismatch(const RenderingLibrary& library) {
  if (library.version != kRenderingInterfaceVersion) {
    return "it has rendering interface version " + std::to_string(library.version) +
           ", this viewscript has version " + std::to_string(kRenderingInterfaceVersion);
  }
  if (library.size != sizeof(RenderingLibrary)) {
    return "its table of interface version " + std::to_string(library.version) + " has " +
           std::to_string(library.size) + " bytes, this viewscript's has " +
           std::to_string(sizeof(RenderingLibrary));
  }
  return {};
}

}  // namespace

const KeloViewScriptServices& ProgramServices() {
  static const KeloViewScriptServices services = {
      kRenderingInterfaceVersion, sizeof(KeloViewScriptServices), &RecordViewerChangeService,
      &RegisterReplayableChangeService, &WritePictureService};
  return services;
}

const RenderingLibrary& LoadRenderingLibrary() {
#if !KELO_RENDERING
  // Built without rendering (KELO_BUILD_RENDERING=OFF): there is no library to load.
  throw std::runtime_error(
      "this viewscript was built without rendering, so it makes no pictures and reads no scene "
      "files");
#endif
  if (loaded != nullptr) return *loaded;
  const std::string path = LibraryBesideProgram(VIEWSCRIPT_RENDER_FILE);
  dlerror();
  // Never closed: the library's functions stay bound in `viewer` until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    throw LoadError(path, reason != nullptr ? reason : "unknown error");
  }
  using Entry = const RenderingLibrary* (*)(const KeloViewScriptServices*);
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, kRenderingLibraryEntry));
  if (entry == nullptr) {
    dlclose(handle);
    throw LoadError(path, std::string("it has no ") + kRenderingLibraryEntry);
  }
  // The library answers null when it refuses the services; a library of another version answers its
  // own table without taking them, so that both versions can be named.
  const RenderingLibrary* library = entry(&ProgramServices());
  const std::string mismatch =
      library == nullptr ? "it refused this viewscript's services (rendering interface version " +
                               std::to_string(kRenderingInterfaceVersion) + ")"
                         : Mismatch(*library);
  if (!mismatch.empty()) {
    dlclose(handle);
    throw LoadError(path, mismatch);
  }
  loaded = library;
  return *loaded;
}

namespace {

// Whether `name` is a str spelled __NAME__ (other than __all__): the names the import machinery
// and tools probe (__path__, __file__, ...), which the library has none of.
bool IsProbedDunder(PyObject* name) {
  if (!PyUnicode_Check(name)) return false;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  const std::string_view spelled(text, static_cast<std::size_t>(size));
  return spelled.size() > 4 && spelled.substr(0, 2) == "__" &&
         spelled.substr(spelled.size() - 2) == "__" && spelled != "__all__";
}

// The module's __getattr__ as a function of Python's own API, whose `self` is the pybind11
// function that does the rest: every `import viewer` probes __path__, and a refusal thrown as a
// C++ exception made that the first throw of every run, whose unwinder and .eh_frame reading
// cost about half a megabyte of the start's peak memory.
PyObject* ViewerGetAttr(PyObject* lookUp, PyObject* name) {
  if (IsProbedDunder(name)) {
    PyErr_Format(PyExc_AttributeError, "module 'viewer' has no attribute '%U'", name);
    return nullptr;
  }
  return PyObject_CallOneArg(lookUp, name);
}

PyMethodDef viewerGetAttr = {"__getattr__", ViewerGetAttr, METH_O, nullptr};

}  // namespace

void BindRenderingOnUse(py::module_& viewer) {
  // Asked only for names the module lacks: binds the library, then looks again.
  const py::cpp_function lookUp(
      [viewer](const py::str& name) -> py::object {
        const std::string spelled = name;
        // `from viewer import *` asks for __all__: every public name, the library's included.
        if (spelled == "__all__") return PublicNames(viewer);
        if (boundInto != viewer.ptr()) {
          try {
            BindInto(viewer);
          } catch (const std::runtime_error& error) {
            throw py::attribute_error("module 'viewer' has no attribute '" + spelled + "' (" +
                                      error.what() + ")");
          }
          PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(viewer.ptr()), name.ptr());
          if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
          if (PyErr_Occurred() != nullptr) throw py::error_already_set();
        }
        throw py::attribute_error("module 'viewer' has no attribute '" + spelled + "'");
      },
      py::name("__getattr__"));
  const auto getAttr = py::reinterpret_steal<py::object>(
      PyCFunction_NewEx(&viewerGetAttr, lookUp.ptr(), viewer.attr("__name__").ptr()));
  if (!getAttr) throw py::error_already_set();
  viewer.attr("__getattr__") = getAttr;
  viewer.attr("__dir__") = py::cpp_function(
      [viewer]() {
        BindIfLoadable(viewer);
        return py::module_::import("builtins").attr("sorted")(viewer.attr("__dict__"));
      },
      py::name("__dir__"));
}

// Without rendering, viewer.state() and the stubs have no rendering entries.
void AddRenderingStateOnUse(py::dict& state) {
  if (KELO_RENDERING) LoadRenderingLibrary().addState(state);
}

const char* RenderingStubOnUse() { return KELO_RENDERING ? LoadRenderingLibrary().stub : ""; }

void SnapshotAtExit(const std::string& path, int width, int height) {
  const RenderingLibrary& library = LoadRenderingLibrary();
  py::module_::import("atexit").attr("register")(py::cpp_function([path, width, height, &library] {
    try {
      WriteFileSafely(path, OutputKind::Picture, library.snapshotFile(path, width, height));
    } catch (const std::exception& error) {
      PrintError(std::string("viewscript: ") + error.what() + '\n');
      closingSnapshotFailed = true;
    }
  }));
}

bool ClosingSnapshotFailed() { return closingSnapshotFailed; }

}  // namespace KeloViewScript
