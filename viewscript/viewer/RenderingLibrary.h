// viewscript: the rendering library, the part of the `viewer` module that draws, loaded on
// first use.
//
// Everything that draws lives in its own loadable library, libKeloViewScriptRender.so: the
// Python functions of wrap_render.cpp and, behind them, KeloRender with OSMesa (and its LLVM),
// assimp and libpng. A script that never draws never loads any of it, so viewscript starts about
// as fast as python3. The library exports one function, KeloViewScriptRenderingLibrary(), which
// takes the program's services and gives the RenderingLibrary table below: the few ways in that
// viewscript itself needs (RenderingInterface.h says how the two are versioned). Every Python
// function of the library is bound by `bind`, so a new one is written in wrap_render.cpp alone.
//
// viewscript loads the library (beside the program, else in ../lib) the first time anything asks
// for it: an attribute of `viewer` that the module lacks (load_scene, snapshot, ...; dir() and
// help() too), viewer.state(), the stubs, --scene and --snapshot. It is never closed.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "viewscript/viewer/RenderingInterface.h"

namespace KeloViewScript {

namespace py = pybind11;

// What the command line asks of the view before the script runs (RenderingLibrary::prepareScene).
struct CommandLineScene {
  std::optional<std::string> path;  // --scene
  std::string up = "auto";
  std::optional<double> timeout;
  std::optional<std::string> projection;
  std::optional<std::string> style;
  std::optional<std::string> lighting;
  bool fit = false;
};

struct RenderingLibrary {
  std::uint32_t version;              // kRenderingInterfaceVersion of the library
  std::uint32_t size;                 // sizeof(RenderingLibrary) in the library
  void (*bind)(py::module_& viewer);  // adds the library's functions and constants to `viewer`
  void (*addState)(py::dict& state);  // its entries of viewer.state()
  const char* stub;                   // its lines of viewer.pyi
  // --scene FILE [--up AXIS] [--scene-timeout SECONDS] [--projection NAME] [--style MODE]
  // [--lighting PRESET] [--fit]: loads the scene with its up axis ("auto", "x", "-y", ...) within
  // its time limit (nothing: the default), printing each warning of the load as "viewscript:
  // warning: ..." on stderr, sets the projection ("perspective" or "orthographic"), the draw mode
  // ("surface", "wireframe", ...) and the lighting ("default", "studio", ...) when given, then
  // frames the scene when `fit` is set (the default scene too, without a file). Throws as
  // KeloRender::LoadScene, or std::invalid_argument for an up axis, projection, mode or lighting
  // it does not know.
  void (*prepareScene)(const CommandLineScene& scene);
  // The active view at width x height as the bytes of a file at `path`, in the format its suffix
  // names (for --snapshot; viewscript's safe writer puts them on disk). Throws
  // std::invalid_argument naming a suffix of no format, else as KeloRender::ActiveHeadlessView,
  // RenderImage and EncodePicture.
  std::string (*snapshotFile)(const std::string& path, int width, int height);
  // Whether the name ends in a suffix of a model format the library reads (for the hint that a
  // script given is a model). Throws nothing.
  bool (*isSceneFileName)(const std::string& path);
};

// What the program gives the library: its own services (RenderingInterface.h).
const KeloViewScriptServices& ProgramServices();

// The library, loaded the first time. Throws std::runtime_error "cannot load the rendering library
// 'PATH': REASON" when the library cannot be opened, lacks its entry, is of another interface
// version than the program or refuses the program's services; a later call tries again.
// In a build without rendering it always throws, saying so.
const RenderingLibrary& LoadRenderingLibrary();

// The rendering row of the viewer module's sections (wrap_viewer.cpp), each loading the library
// first: `bind` installs the viewer module's __getattr__ and __dir__, which bind the library on
// first use (dir() never raises: without the library it lists what is bound).
void BindRenderingOnUse(py::module_& viewer);
void AddRenderingStateOnUse(py::dict& state);
const char* RenderingStubOnUse();

// Renders the view to `path` at width x height from a Python atexit handler registered now, so
// that the picture is taken however the script ends: returning, raising, or sys.exit(), which
// ends the process from inside CPython's main loop. A failure is printed as one line and
// remembered. Throws as LoadRenderingLibrary().
void SnapshotAtExit(const std::string& path, int width, int height);
// Whether the closing snapshot was tried and could not be written.
bool ClosingSnapshotFailed();

}  // namespace KeloViewScript
