// viewscript: what the program and its rendering library hand each other, and its version.
//
// The rendering library (RenderingLibrary.h) is loaded with dlopen and calls nothing of the program
// by name: its entry point is given the program's services as the table below and answers with its
// own table (RenderingLibrary). Both tables open with the interface version and their size, which
// each side checks before it uses the other's: a library built from another tree is refused
// with a message naming both versions, never called. The services are plain C (function
// pointers taking C and CPython types, errors as a set Python exception), so nothing of C++'s
// ABI crosses from the program into the library. The library's own table still takes C++ types
// (pybind11 handles, std::string) and its entries throw: the two are built from one tree by one
// compiler, which the version check stands for.
//
// Changing the interface: add an entry at the end of its table and raise
// kRenderingInterfaceVersion; never reorder or retype an entry without raising it.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// The program's services to the rendering library. Every entry is called with the GIL held.
struct KeloViewScriptServices {
  std::uint32_t version;  // kRenderingInterfaceVersion of the program
  std::uint32_t size;     // sizeof(KeloViewScriptServices) in the program
  // Records the change viewer.<name>(*args, **kwargs) (args a tuple, kwargs a dict of str keys
  // or null) in the trace being written, if one is. Never raises.
  void (*recordViewerChange)(const char* name, PyObject* args, PyObject* kwargs);
  // Makes viewer.<name> one of the changes a replay may make. 0, or -1 with a Python exception
  // set.
  int (*registerReplayableChange)(const char* name);
  // Writes the `size` bytes of a picture to `path` through the program's safe writer (a
  // temporary beside it, then a rename; never over an input of the run). 0, or -1 with
  // RuntimeError (ValueError for a path refused as such) set, its text naming the path as
  // os.fsdecode shows it; the file is then as it was.
  int (*writePicture)(const char* path, const char* bytes, std::size_t size);
};

}  // extern "C"

namespace KeloViewScript {

// Raised whenever either table or the meaning of an entry changes.
inline constexpr std::uint32_t kRenderingInterfaceVersion = 3;

// The name of the library's one exported function:
// `const RenderingLibrary* KeloViewScriptRenderingLibrary(const KeloViewScriptServices*)`.
inline constexpr const char* kRenderingLibraryEntry = "KeloViewScriptRenderingLibrary";

}  // namespace KeloViewScript
